// Base of every engine component (TCP server, connections, I/O handlers).
//
// Creating a component takes one usage of the process-wide network stack and
// destroying it gives that usage back, so the stack exists as long as any
// component does. Components are not copyable.
#pragma once

#include "core/Text.h"

class TIdComponent {
 public:
  // Raises what TIdStack::IncUsage raises when the stack cannot be created.
  TIdComponent();
  virtual ~TIdComponent();
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;

  // The component name (used to name threads derived from it).
  const String& Name() const { return FName; }
  void SetName(const String& value) { FName = value; }

 private:
  String FName;
};
