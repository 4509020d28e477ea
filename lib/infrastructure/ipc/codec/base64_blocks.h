#pragma once

#include <cstddef>

namespace sb::ipc::codec {

// Whole blocks of base64 in vector registers, where the processor has AVX2;
// elsewhere they do nothing and the scalar code does it all. Either way the
// callers finish what is left, and everything that is not plain alphabet.

// Encodes whole groups of 3 bytes from the start of `in`, 24 bytes to a
// block, and leaves at most 5 bytes; returns how many bytes it took. `out`
// gets 4 characters for every 3 of them.
std::size_t EncodeBlocks(const unsigned char* in, std::size_t size, char* out);

// Decodes whole 32-character blocks of alphabet characters from the start of
// `in`, up to the first block that holds anything else (padding, a line
// break, a byte outside the alphabet) and while a whole 32 bytes fit in the
// `room` of `out`; returns how many characters it took. `out` gets 3 bytes
// for every 4 of them.
std::size_t DecodeBlocks(const unsigned char* in, std::size_t size, char* out, std::size_t room);

}  // namespace sb::ipc::codec
