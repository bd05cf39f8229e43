/*
 * Ties the network stack's usage count to each component's lifetime.
 */
#include "net/IdComponent.h"

#include "net/IdStack.h"

TIdComponent::TIdComponent() { TIdStack::IncUsage(); }

TIdComponent::~TIdComponent() { TIdStack::DecUsage(); }
