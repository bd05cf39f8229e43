// One open descriptor, owned: closed when its owner goes. Move-only.
//
// Any thread; one owner at a time.
#pragma once

#include <unistd.h>

#include <utility>

namespace site {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes over `descriptor` (-1: none).
  explicit FileDescriptor(int descriptor) : FDescriptor(descriptor) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : FDescriptor(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      FDescriptor = other.Release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool Valid() const { return FDescriptor >= 0; }
  int Get() const { return FDescriptor; }
  // Hands the descriptor over to the caller, who closes it.
  int Release() { return std::exchange(FDescriptor, -1); }
  void Reset() {
    if (FDescriptor >= 0) ::close(FDescriptor);
    FDescriptor = -1;
  }

 private:
  int FDescriptor = -1;
};

}  // namespace site
