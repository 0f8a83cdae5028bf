// The self block of the bootstrap stamper, the stamper that the build runs
// to write the programs' own self block (cmake/self_block.cmake). It holds
// what the stamper reads of its own block, the magic in the host's byte
// order, the highest format version and the marker, and nothing of any
// build: the programs carry the block that this stamper writes instead.
#include <bit>

#include "block/block.h"

// Byte i of the 32-bit word v as the host stores it.
static constexpr unsigned char host_byte(uint32_t v, int i)
{
    const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (3 - i);
    return static_cast<unsigned char>(v >> shift);
}

extern "C" const unsigned char voredavodi_self_block[BLOCK_RECORD_SIZE] = {
    host_byte(BLOCK_MAGIC, 0), host_byte(BLOCK_MAGIC, 1), host_byte(BLOCK_MAGIC, 2), host_byte(BLOCK_MAGIC, 3),
    host_byte(4, 0), host_byte(4, 1), host_byte(4, 2), host_byte(4, 3),
    // The marker: the byte 0, "@VERSION-INFO@", the byte 0.
    0x00, 0x40, 0x56, 0x45, 0x52, 0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x49, 0x4E, 0x46, 0x4F, 0x40, 0x00,
};
