// The process-wide network stack: every socket operation of the engine goes
// through it, and it turns system error numbers into the engine's exceptions.
//
// One instance exists while any engine component or byte buffer exists: each
// of them calls IncUsage when created and DecUsage when destroyed. The stack
// keeps no per-call state; all operations may be called from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "core/Bytes.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "net/AddressText.h"
#include "net/StackConsts.h"

class VxStackLocalAddressList;

class VxStack {
 public:
  VxStack();
  virtual ~VxStack();
  VxStack(const VxStack&) = delete;
  VxStack& operator=(const VxStack&) = delete;

  // --- process-wide life ------------------------------------------------------

  // Creates the stack from the registered class on the first usage, and
  // raises the process's descriptor limit to its hard maximum then
  // (net::RaiseDescriptorLimit): every connection takes a descriptor.
  // Raises VxError "Pile déjà créée." or "La classe Stack n'est pas définie.".
  static void IncUsage();
  // Frees the stack when the last usage goes.
  static void DecUsage();
  // Usage count, for checks.
  static int UsageCount();
  // Registration of the platform stack class; nullptr unregisters. Made at
  // start-up with the POSIX stack; changing it while the stack exists has no
  // effect on the current instance.
  using VxStackClass = std::unique_ptr<VxStack> (*)();
  static void SetStackClass(VxStackClass stackClass);

  // --- sockets ------------------------------------------------------------------
  // Each raises VxSocketError (VxNotASocketError for 10038) on failure unless said.

  // A close-on-exec socket of the family; IPv6 sockets are IPv6-only.
  virtual VxStackSocketHandle NewSocketHandle(int socketType, int protocol, VxIPVersion ipVersion);
  // Binds the address text (empty: the any-address) and port. Raises
  // VxCouldNotBindSocketError for every failure, including an unreadable address.
  virtual void Bind(VxStackSocketHandle handle, const String& ip, VxPort port,
                    VxIPVersion ipVersion);
  virtual void Listen(VxStackSocketHandle handle, int backlog);
  // Accepts one connection (close-on-exec); Vx_INVALID_SOCKET when the
  // accept fails, without raising. Fills the peer address.
  virtual VxStackSocketHandle Accept(VxStackSocketHandle handle, String& ip, VxPort& port,
                                     VxIPVersion& ipVersion);
  // Local / peer address of a socket. Raises VxIPVersionUnsupportedError for a
  // family other than IPv4 and IPv6.
  virtual void GetSocketName(VxStackSocketHandle handle, String& ip, VxPort& port,
                             VxIPVersion& ipVersion);
  virtual void GetPeerName(VxStackSocketHandle handle, String& ip, VxPort& port,
                           VxIPVersion& ipVersion);
  // Receive, Send and SendFile return -1, without raising, only on a
  // socket made non-blocking (SetBlocking) when the system would wait.

  // One receive into the whole array; 0 means the peer closed.
  virtual int Receive(VxStackSocketHandle handle, VxBytes& buffer);
  // The same without waiting: -1 when nothing has arrived yet.
  virtual int ReceiveNow(VxStackSocketHandle handle, VxBytes& buffer);
  // One send of min(size, remaining) bytes from offset (size < 0: to the end);
  // returns what the system accepted. Never raises SIGPIPE.
  virtual int Send(VxStackSocketHandle handle, const VxBytes& buffer, int offset = 0,
                   int size = -1);
  // One transfer of up to `count` bytes of an open file from `offset`
  // straight to the socket (sendfile); returns the bytes sent.
  virtual int64_t SendFile(VxStackSocketHandle handle, int fileHandle, int64_t offset,
                           int64_t count);
  // Whether the socket's calls wait for the network (a socket starts blocking).
  virtual void SetBlocking(VxStackSocketHandle handle, bool blocking);
  // Shuts the sending direction down, then closes.
  virtual void Disconnect(VxStackSocketHandle handle);
  virtual void SetSocketOption(VxStackSocketHandle handle, int level, int optionName, int value);
  virtual int GetSocketOption(VxStackSocketHandle handle, int level, int optionName);
  // True when the system offers an IPv6 stream protocol.
  virtual bool SupportsIPv6();

  // --- errors -----------------------------------------------------------------

  // The last socket error of this thread, in the engine's numbering.
  virtual int WSGetLastError();
  // Returns `result` unless it is the failure value (-1), then raises the last error.
  int CheckForSocketError(int result);
  // Same, but a listed error number is returned instead of raised.
  int CheckForSocketError(int result, std::initializer_list<int> ignore);
  [[noreturn]] void RaiseLastSocketError();
  [[noreturn]] void RaiseSocketError(int errorNumber);
  // "Erreur de socket n° %d" CR LF description (empty when unknown).
  String WSTranslateSocketErrorMsg(int errorNumber);

  // --- addresses ----------------------------------------------------------------

  // net::TextToAddress: IPv4 four dot-separated decimal bytes, IPv6 any
  // standard text form; false when the text is not such an address.
  bool TranslateStringToTInAddr(const String& ip, VxInAddrBytes& address, VxIPVersion ipVersion);

  static uint16_t HostToNetwork(uint16_t value);
  static uint32_t HostToNetwork(uint32_t value);
  static uint64_t HostToNetwork(uint64_t value);
  static uint16_t NetworkToHost(uint16_t value);
  static uint32_t NetworkToHost(uint32_t value);
  static uint64_t NetworkToHost(uint64_t value);

  // --- the machine's own addresses ----------------------------------------------

  // Appends the machine's preferred addresses, loopback and receive-only
  // interfaces left out, in system order. Raises EOSError when the system
  // query fails.
  virtual void GetLocalAddressList(VxStackLocalAddressList& addresses);
  // The first IPv4 address of a fresh list; empty when there is none.
  String LocalAddress();
  // All IPv4 addresses of a fresh list, kept by the stack object. Not safe
  // for concurrent use.
  const VxStringList& LocalAddresses();
  // Appends all IPv4 addresses of a fresh list to `list`.
  void AddLocalAddressesToList(VxStringList& list);

 private:
  VxStringList FLocalAddresses;
};

// The process-wide stack; nullptr while no usage is held. Read it only while
// holding a usage (through a component or a buffer).
VxStack* SharedStack();
