// Values shared by the socket layer: address families, the socket handle
// type, reuse choices and the time-out conventions.
#pragma once

#include <cstdint>

// Address family of a socket or an address text.
enum TIdIPVersion { Id_IPv4, Id_IPv6 };

// Address-reuse choice applied when a socket is bound.
enum TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };

// A system socket descriptor.
using TIdStackSocketHandle = int;
constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;

// Socket types and protocols as the stack takes them.
constexpr int Id_SOCK_STREAM = 1;
constexpr int Id_IPPROTO_IP = 0;

// Time-outs in milliseconds: -1 asks for the configured default, -2 for no limit.
constexpr int IdTimeoutDefault = -1;
constexpr int IdTimeoutInfinite = -2;

// The port type of bindings.
using TIdPort = uint16_t;
