/*
 * Pairs the stack usage taken at construction with its release.
 */
#include "net/Component.h"

#include "net/Stack.h"

VxComponent::VxComponent() {
  VxStack::IncUsage();
}

VxComponent::~VxComponent() {
  VxStack::DecUsage();
}
