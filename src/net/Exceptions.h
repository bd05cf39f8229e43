// The connection engine's exceptions for sockets, the network stack and the
// connection I/O handler. Every class is raised through its class-level Toss.
#pragma once

#include "core/Exception.h"

// A system socket call failed; LastError is the error number shown to the user.
class VxSocketError : public VxError {
 public:
  explicit VxSocketError(String message, int lastError = 0)
      : VxError(std::move(message)), FLastError(lastError) {}
  int LastError() const { return FLastError; }
  [[noreturn]] static void Toss(const String& message) { throw VxSocketError(message); }
  [[noreturn]] static void Toss(const String& message, int lastError) {
    throw VxSocketError(message, lastError);
  }

 private:
  int FLastError;
};

// A socket operation on something that is not (or no longer) a socket
// (net::kNotASocket).
class VxNotASocketError : public VxSocketError {
 public:
  using VxSocketError::VxSocketError;
  [[noreturn]] static void Toss(const String& message) { throw VxNotASocketError(message); }
  [[noreturn]] static void Toss(const String& message, int lastError) {
    throw VxNotASocketError(message, lastError);
  }
};

// The peer closed the connection: the normal end of a connection.
VELANOX_DECLARE_EXCEPTION(VxConnClosedGracefullyError, VxSilentError);

// Misuse of one socket handle's binding.
VELANOX_DECLARE_EXCEPTION(VxSocketHandleError, VxError);
// Binding the local address and port was refused, whatever the system's reason.
VELANOX_DECLARE_EXCEPTION(VxCouldNotBindSocketError, VxSocketHandleError);
// IPVersion written while a socket is allocated.
VELANOX_DECLARE_EXCEPTION(VxCannotSetIPVersionWhenConnectedError, VxSocketHandleError);

// Failures of the network stack object itself.
VELANOX_DECLARE_EXCEPTION(VxStackError, VxError);
// An address family other than IPv4 and IPv6.
VELANOX_DECLARE_EXCEPTION(VxIPVersionUnsupportedError, VxStackError);
// The platform socket library could not be initialised.
VELANOX_DECLARE_EXCEPTION(VxStackInitializationFailedError, VxStackError);
// A socket set that cannot take one more handle.
VELANOX_DECLARE_EXCEPTION(VxStackSetSizeExceededError, VxStackError);

// Reading found the handler closed or without a socket ("Non connecté").
VELANOX_DECLARE_EXCEPTION(VxNotConnectedError, VxError);
// The socket went away while a read was under way ("Déconnecté.").
VELANOX_DECLARE_EXCEPTION(VxClosedSocketError, VxError);
// No input arrived within the read time-out.
VELANOX_DECLARE_EXCEPTION(VxReadTimeoutError, VxError);
// A line longer than the allowed maximum, with maException.
VELANOX_DECLARE_EXCEPTION(VxReadLnMaxLineLengthExceededError, VxError);
// More captured lines than MaxCapturedLines allows.
VELANOX_DECLARE_EXCEPTION(VxMaxCaptureLineExceededError, VxError);
// A stream read would grow past the largest signed 64-bit size.
VELANOX_DECLARE_EXCEPTION(VxIOHandlerStreamDataTooLargeError, VxError);
// A stream of 2 GiB or more written with a 32-bit length prefix.
VELANOX_DECLARE_EXCEPTION(VxIOHandlerRequiresLargeStreamError, VxError);
// A source stream that yields no bytes while more were announced.
VELANOX_DECLARE_EXCEPTION(VxNoDataToReadError, VxError);
// Captured lines sent to a destination that is neither a string list nor a stream.
VELANOX_DECLARE_EXCEPTION(VxObjectTypeNotSupportedError, VxError);
// A file to send that does not exist.
VELANOX_DECLARE_EXCEPTION(VxFileNotFoundError, VxError);

// A failed operating-system query; ErrorCode is the system's code.
class EOSError : public Exception {
 public:
  explicit EOSError(String message, int errorCode = 0)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }
  [[noreturn]] static void Toss(const String& message) { throw EOSError(message); }

 private:
  int FErrorCode;
};

namespace net {
// Messages raised from more than one file of the socket layer.
inline constexpr StringView kMsgConnClosedGracefully = u"La connexion s'est fermée proprement.";
inline constexpr StringView kMsgNotConnected = u"Non connecté";
inline constexpr StringView kMsgCouldNotBindSocket =
    u"Impossible de lier le socket. L'adresse et le port sont déjà en cours d'utilisation.";

// Raises EOSError with "Erreur système.  Code : %d." CR LF and the system's
// text for `errorCode` (an errno value).
[[noreturn]] void RaiseOSError(int errorCode);
}  // namespace net
