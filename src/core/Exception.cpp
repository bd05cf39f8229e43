/*
 * Converts the message once; FMessage must stay declared before FWhat, which reads it.
 */
#include "core/Exception.h"

#include <utility>

Exception::Exception(String message)
    : FMessage(std::move(message)), FWhat(core::ToUtf8(FMessage)) {}
