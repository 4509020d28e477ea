import { connect, ServiceError } from "switchboard-client";

const client = await connect({ port: 23456, name: "ui" });
console.log(`greeted by ${client.greeting.name} as ${client.greeting.address}`);
await client.call(2000, { subject: "news" });
try {
  await client.call(2001, { subject: "sport" });
} catch (error) {
  if (!(error instanceof ServiceError)) throw error;
  console.log(`refused: ${error.message}`);                  // "not subscribed"
}
for await (const message of client) console.log(message.data);
