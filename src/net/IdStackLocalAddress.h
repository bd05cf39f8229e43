// The machine's own addresses as the network stack lists them.
//
// A list belongs to the call that built it; not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "core/Text.h"
#include "net/IdStackConsts.h"

class TIdStackLocalAddress {
 public:
  TIdStackLocalAddress(String ipAddress, TIdIPVersion ipVersion)
      : FIPAddress(std::move(ipAddress)), FIPVersion(ipVersion) {}
  virtual ~TIdStackLocalAddress() = default;

  const String& IPAddress() const { return FIPAddress; }
  TIdIPVersion IPVersion() const { return FIPVersion; }

 private:
  String FIPAddress;
  TIdIPVersion FIPVersion;
};

class TIdStackLocalAddressIPv4 : public TIdStackLocalAddress {
 public:
  TIdStackLocalAddressIPv4(String ipAddress, String subNetMask)
      : TIdStackLocalAddress(std::move(ipAddress), Id_IPv4), FSubNetMask(std::move(subNetMask)) {}
  // Dotted-decimal mask; empty when the system gives none.
  const String& SubNetMask() const { return FSubNetMask; }

 private:
  String FSubNetMask;
};

class TIdStackLocalAddressIPv6 : public TIdStackLocalAddress {
 public:
  explicit TIdStackLocalAddressIPv6(String ipAddress)
      : TIdStackLocalAddress(std::move(ipAddress), Id_IPv6) {}
};

// Entries in the order in which they were found.
class TIdStackLocalAddressList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const TIdStackLocalAddress& operator[](int index) const {
    return *FItems.at(static_cast<size_t>(index));
  }
  TIdStackLocalAddressIPv4& AddIPv4(const String& ipAddress, const String& subNetMask);
  TIdStackLocalAddressIPv6& AddIPv6(const String& ipAddress);
  void Clear() { FItems.clear(); }
  // Index of the first entry with exactly this address text, or -1.
  int IndexOfIP(StringView ipAddress) const;
  // Index of the first entry with this address text and version, or -1.
  int IndexOfIP(StringView ipAddress, TIdIPVersion ipVersion) const;

 private:
  std::vector<std::unique_ptr<TIdStackLocalAddress>> FItems;
};
