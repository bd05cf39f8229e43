// Base of every engine component (TCP server, connections, I/O handlers).
//
// Creating a component takes one usage of the process-wide network stack and
// destroying it gives that usage back, so the stack exists as long as any
// component does. Components are not copyable.
#pragma once

#include "core/Text.h"

class VxComponent {
 public:
  // Raises what VxStack::IncUsage raises when the stack cannot be created.
  VxComponent();
  virtual ~VxComponent();
  VxComponent(const VxComponent&) = delete;
  VxComponent& operator=(const VxComponent&) = delete;

  // The component name (used to name threads derived from it).
  const String& Name() const { return FName; }
  void SetName(const String& value) { FName = value; }

 private:
  String FName;
};
