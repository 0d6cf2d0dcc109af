// Errors that a component cannot handle: an exception whose only payload is a
// fixed message text (a string literal, never freed).
#pragma once

#include <exception>

namespace quon {

class CError : public std::exception {
public:
    explicit CError(const char* message) noexcept : message(message) {}
    const char* what() const noexcept override { return message; }

    const char* message;
};

}  // namespace quon
