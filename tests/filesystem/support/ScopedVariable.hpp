#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace Velmor::Tests {

// Sets (or with no value, removes) one environment variable for a scope and puts back
// what it held before.
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::optional<std::string> value) : name(std::move(name)) {
        if (const char* old = std::getenv(this->name.c_str())) previous = old;
        Apply(value);
    }
    ~ScopedVariable() { Apply(previous); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::string name;
    std::optional<std::string> previous;
};

}  // namespace Velmor::Tests
