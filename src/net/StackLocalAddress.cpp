/*
 * Appends address entries to a list that owns them and finds them again by a linear search for the
 * exact text, so two spellings of one IPv6 address count as different.
 */
#include "net/StackLocalAddress.h"

VxStackLocalAddressIPv4& VxStackLocalAddressList::AddIPv4(const String& ipAddress,
                                                          const String& subNetMask) {
  auto item = std::make_unique<VxStackLocalAddressIPv4>(ipAddress, subNetMask);
  // Taken before the move empties `item`; the entry lives on the heap, so the reference survives
  // growth of FItems and ends with Clear.
  VxStackLocalAddressIPv4& result = *item;
  FItems.push_back(std::move(item));
  return result;
}

VxStackLocalAddressIPv6& VxStackLocalAddressList::AddIPv6(const String& ipAddress) {
  auto item = std::make_unique<VxStackLocalAddressIPv6>(ipAddress);
  VxStackLocalAddressIPv6& result = *item;
  FItems.push_back(std::move(item));
  return result;
}

int VxStackLocalAddressList::IndexOfIP(StringView ipAddress) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i]->IPAddress() == ipAddress) return static_cast<int>(i);
  }
  return -1;
}

int VxStackLocalAddressList::IndexOfIP(StringView ipAddress, VxIPVersion ipVersion) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i]->IPAddress() == ipAddress && FItems[i]->IPVersion() == ipVersion) {
      return static_cast<int>(i);
    }
  }
  return -1;
}
