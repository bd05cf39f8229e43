// The text form of the bytes of a head, received or sent: each byte one
// code unit of its value (Latin-1), so that whatever a head carries, bytes
// above 0x7F included, reads into the engine's text and goes out again
// unchanged. The program's own text joins a head as its UTF-8 bytes
// (core::ToUtf8Units). Any thread.
#pragma once

#include <memory>

class VxTextEncoding;

namespace http {

// The shared converter of head bytes, made on first use.
const std::shared_ptr<VxTextEncoding>& HeadEncoding();

}  // namespace http
