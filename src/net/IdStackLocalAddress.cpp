/*
 * Appends address entries to a list that owns them, and finds them again by a linear search over
 * their text.
 */
#include "net/IdStackLocalAddress.h"

TIdStackLocalAddressIPv4& TIdStackLocalAddressList::AddIPv4(const String& ipAddress,
                                                            const String& subNetMask) {
  auto item = std::make_unique<TIdStackLocalAddressIPv4>(ipAddress, subNetMask);
  // Taken before the move empties item; it stays valid as the list grows, because the vector
  // relocates only the pointers.
  TIdStackLocalAddressIPv4& result = *item;
  FItems.push_back(std::move(item));
  return result;
}

TIdStackLocalAddressIPv6& TIdStackLocalAddressList::AddIPv6(const String& ipAddress) {
  auto item = std::make_unique<TIdStackLocalAddressIPv6>(ipAddress);
  TIdStackLocalAddressIPv6& result = *item;
  FItems.push_back(std::move(item));
  return result;
}

int TIdStackLocalAddressList::IndexOfIP(StringView ipAddress) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    // Compares text, not addresses: ::1 does not match 0:0:0:0:0:0:0:1.
    if (FItems[i]->IPAddress() == ipAddress) return static_cast<int>(i);
  }
  return -1;
}

int TIdStackLocalAddressList::IndexOfIP(StringView ipAddress, TIdIPVersion ipVersion) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i]->IPAddress() == ipAddress && FItems[i]->IPVersion() == ipVersion) {
      return static_cast<int>(i);
    }
  }
  return -1;
}
