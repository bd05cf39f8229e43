// The error vocabulary shared by every layer.
//
// `Exception` is the general error of the runtime (range errors of the text
// conversions, conversion failures); `VxError` roots the engine's own
// family. Every class is raised through its class-level `Toss`, which builds
// an exception of exactly that class with the given message.
#pragma once

#include <exception>
#include <string>

#include "core/Text.h"

// General runtime error; `what()` is the message in UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(String message);

  const String& Message() const { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }

  [[noreturn]] static void Toss(const String& message) { throw Exception(message); }

 private:
  String FMessage;
  std::string FWhat;
};

// Declares `Name` deriving from `Base` with the message constructor and the
// class-level Toss of the family.
// NOLINTBEGIN(bugprone-macro-parentheses): the names are a class and its base.
#define VELANOX_DECLARE_EXCEPTION(Name, Base)                                     \
  class Name : public Base {                                                      \
   public:                                                                        \
    using Base::Base;                                                             \
    [[noreturn]] static void Toss(const String& message) { throw Name(message); } \
  }
// NOLINTEND(bugprone-macro-parentheses)

// A text that does not read as the number or date asked for.
VELANOX_DECLARE_EXCEPTION(EConvertError, Exception);
// A file that cannot be opened or created.
VELANOX_DECLARE_EXCEPTION(EFOpenError, Exception);
// A stream that cannot be read, written, positioned or resized.
VELANOX_DECLARE_EXCEPTION(EStreamError, Exception);

// Root of every engine exception.
VELANOX_DECLARE_EXCEPTION(VxError, Exception);
// An exception that reports a normal end rather than a failure.
VELANOX_DECLARE_EXCEPTION(VxSilentError, VxError);
