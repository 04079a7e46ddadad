// Field-by-field equality of described records (see jsontext/fields.h), for
// checking that a record survives a write and a read.
#pragma once

#include "jsontext/fields.h"

#include <tuple>
#include <vector>

namespace tarnwick::fuzzcheck {

template <jsontext::Record R>
bool recordsEqual(const R& a, const R& b);

template <class T>
bool valuesEqual(const T& a, const T& b) {
    if constexpr (jsontext::Record<T>) {
        return recordsEqual(a, b);
    } else if constexpr (requires { a.size(); typename T::value_type; } && !std::is_same_v<T, std::string>) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!valuesEqual(a[i], b[i])) return false;
        }
        return true;
    } else {
        return a == b;
    }
}

template <jsontext::Record R>
bool recordsEqual(const R& a, const R& b) {
    return std::apply([&](const auto&... field) { return (valuesEqual(a.*(field.member), b.*(field.member)) && ...); },
                      jsontext::fieldsOf<R>());
}

}  // namespace tarnwick::fuzzcheck
