// The two failures of the command surface. An operation fails by throwing any
// std::exception: its what() is the rejection text, unchanged. Rejection
// marks a text the dispatch layer formed itself; DecodeError carries the
// detail of an argument that could not be read.
#pragma once

#include <stdexcept>

namespace quira::app::ipc {

class Rejection : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quira::app::ipc
