// Reading a benchmark's input file into memory in one piece.
#pragma once

#include <fstream>
#include <string>

#include "pdf/object.h"

namespace quira::bench {

// False when the file cannot be opened or read in full.
inline bool read_whole(const std::string& path, quira::Bytes& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

}  // namespace quira::bench
