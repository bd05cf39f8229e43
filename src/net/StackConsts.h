// Values shared by the socket layer: address families, the socket handle
// type, reuse choices and the time-out conventions.
#pragma once

#include <cstdint>

// Address family of a socket or an address text.
enum VxIPVersion { Vx_IPv4, Vx_IPv6 };

// Address-reuse choice applied when a socket is bound.
enum VxReuseSocket { rsOSDependent, rsTrue, rsFalse };

// A system socket descriptor.
using VxStackSocketHandle = int;
constexpr VxStackSocketHandle Vx_INVALID_SOCKET = -1;

// Socket types and protocols as the stack takes them.
constexpr int Vx_SOCK_STREAM = 1;
constexpr int Vx_IPPROTO_IP = 0;

// Time-outs in milliseconds: -1 asks for the configured default, -2 for no limit.
constexpr int VxTimeoutDefault = -1;
constexpr int VxTimeoutInfinite = -2;

// The port type of bindings.
using VxPort = uint16_t;
