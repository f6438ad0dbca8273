#pragma once

#include "platform/log/Log.h"

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace utils {

class TolvaneException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BadPtrException : public TolvaneException {
  public:
    explicit BadPtrException(const std::string& message) : TolvaneException(message) {}
};

// The raw pointer of a shared or unique pointer; a null one is logged as fatal and raised.
template <typename P>
typename P::element_type* check_ptr(const P& pointer) {
    if (!pointer) {
        LOG_FATAL << "Attempt to dereference a nullptr value of type "
                  << typeid(typename P::element_type).name();
        throw BadPtrException("Null pointer indirection");
    }
    return pointer.get();
}

}  // namespace utils
