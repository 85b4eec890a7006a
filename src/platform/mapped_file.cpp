// What a mapped file does the same way on every system: moving and going.
// Mapping and unmapping are each system's (linux/, windows/).

#include <utility>

#include "platform/platform.h"

namespace launcher::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(other.writable_),
      path_(std::move(other.path_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
    path_ = std::move(other.path_);
  }
  return *this;
}

MappedFile::~MappedFile() { (void)close(); }

}  // namespace launcher::platform
