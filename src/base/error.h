// Errors that a component cannot handle: an exception whose only payload is a
// message text, fixed (a string literal, never freed) or, where it names a
// value from the stream, made at run time and owned by the error.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace quon {

class CError : public std::exception {
public:
    explicit CError(const char* message) noexcept : message(message) {}
    // Copies of the error share the text, so what() stays valid in each.
    explicit CError(const std::string& text)
        : owned(std::make_shared<const std::string>(text)), message(owned->c_str()) {}
    const char* what() const noexcept override { return message; }

private:
    std::shared_ptr<const std::string> owned;

public:
    const char* message;
};

}  // namespace quon
