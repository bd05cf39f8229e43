// The machine's own addresses as the network stack lists them.
//
// A list belongs to the call that built it; not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "core/Text.h"
#include "net/StackConsts.h"

class VxStackLocalAddress {
 public:
  VxStackLocalAddress(String ipAddress, VxIPVersion ipVersion)
      : FIPAddress(std::move(ipAddress)), FIPVersion(ipVersion) {}
  virtual ~VxStackLocalAddress() = default;

  const String& IPAddress() const { return FIPAddress; }
  VxIPVersion IPVersion() const { return FIPVersion; }

 private:
  String FIPAddress;
  VxIPVersion FIPVersion;
};

class VxStackLocalAddressIPv4 : public VxStackLocalAddress {
 public:
  VxStackLocalAddressIPv4(String ipAddress, String subNetMask)
      : VxStackLocalAddress(std::move(ipAddress), Vx_IPv4), FSubNetMask(std::move(subNetMask)) {}
  // Dotted-decimal mask; empty when the system gives none.
  const String& SubNetMask() const { return FSubNetMask; }

 private:
  String FSubNetMask;
};

class VxStackLocalAddressIPv6 : public VxStackLocalAddress {
 public:
  explicit VxStackLocalAddressIPv6(String ipAddress)
      : VxStackLocalAddress(std::move(ipAddress), Vx_IPv6) {}
};

// Entries in the order in which they were found.
class VxStackLocalAddressList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const VxStackLocalAddress& operator[](int index) const {
    return *FItems.at(static_cast<size_t>(index));
  }
  VxStackLocalAddressIPv4& AddIPv4(const String& ipAddress, const String& subNetMask);
  VxStackLocalAddressIPv6& AddIPv6(const String& ipAddress);
  void Clear() { FItems.clear(); }
  // Index of the first entry with exactly this address text, or -1.
  int IndexOfIP(StringView ipAddress) const;
  // Index of the first entry with this address text and version, or -1.
  int IndexOfIP(StringView ipAddress, VxIPVersion ipVersion) const;

 private:
  std::vector<std::unique_ptr<VxStackLocalAddress>> FItems;
};
