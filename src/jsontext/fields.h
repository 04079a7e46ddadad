// How a record is described for reading and writing JSON text.
//
// A record type R is described once, by a function found through argument-
// dependent lookup:
//
//     constexpr auto jsonFields(const R*) {
//         return std::tuple{jsontext::always("id", &R::ID),
//                           jsontext::whenNotEmpty("local", &R::Local)};
//     }
//
// The tuple lists the record's members in the order in which they are
// written. A member's kind follows from its C++ type: std::string (a JSON
// string), std::int64_t (an integer), bool (true or false; empty when false), std::vector<std::string> (an array of
// strings), another described record (an object), or a std::vector of them
// (an array of objects).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarnwick::jsontext {

enum class Written { Always, WhenNotEmpty };

template <class R, class T>
struct Field {
    std::string_view name;
    T R::*member;
    Written written;
};

// Whether JSON text carries the byte as it is: printable ASCII (DEL
// included) other than the characters that are escaped.
constexpr bool writtenAsIs(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Member names are written as they stand, so each must consist of bytes
// written as they are. A description with any other name does not compile.
consteval bool plainName(std::string_view name) {
    for (char c : name) {
        if (!writtenAsIs(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

template <class R, class T>
consteval Field<R, T> always(std::string_view name, T R::*member) {
    if (!plainName(name)) throw "a member name must be plain ASCII";
    return {name, member, Written::Always};
}

template <class R, class T>
consteval Field<R, T> whenNotEmpty(std::string_view name, T R::*member) {
    if (!plainName(name)) throw "a member name must be plain ASCII";
    return {name, member, Written::WhenNotEmpty};
}

template <class R>
concept Record = requires { jsonFields(static_cast<const R*>(nullptr)); };

template <class R>
constexpr auto fieldsOf() {
    return jsonFields(static_cast<const R*>(nullptr));
}

}  // namespace tarnwick::jsontext
