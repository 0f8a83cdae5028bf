// Test fixtures: version-information blocks described by field values and
// written in either byte order, through the same field table the stamper
// uses, so one set of values gives a little-endian and a big-endian block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block/block.h"

// A host-order block of format version 4 with the values of a typical
// release: project fwtool, R.2020.09.000128638, built 2020-09-14 12:34:56 by
// builder on host1 with env 1.0 from repo/tags/fw.
VersionInfoBlock sample_block();

// Sets the field named key (a raw report key) from its text: numbers in
// decimal, 0x hexadecimal or negative decimal; rel_type also as one
// character that is not a digit; texts byte for byte, up to the whole field (so a fixture may
// leave a text unterminated or put bytes behind its NUL).
// Returns false for an unknown key or an unreadable number.
bool set_block_field(VersionInfoBlock *b, const std::string &key, const std::string &value);

// The file form of b in the given byte order, b->info_vers bytes long.
std::vector<unsigned char> write_block(const VersionInfoBlock &b, BlockByteOrder order);
