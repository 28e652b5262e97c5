// A tiny test framework for the Windows test host: cases registered by group,
// checks that record a failure and go on, REQUIRE that ends the case, labels
// that name the row of a table in every failure inside their scope.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace check {

struct Case {
    const char* group;
    const char* name;
    void (*run)();
    bool withoutCom;  // runs in a process where no thread has initialised COM
};

std::vector<Case>& Registry();

struct Registrar {
    Registrar(const char* group, const char* name, void (*run)(), bool withoutCom) {
        Registry().push_back({group, name, run, withoutCom});
    }
};

// Thrown by REQUIRE to end the current case.
struct Abort {};

void Fail(const char* file, int line, const std::string& message);

// Runs one case; the number of failed checks.
int RunCase(const Case& testCase);

// Names the table row (or step) for the failures inside its scope.
class Label {
public:
    explicit Label(std::string text);
    ~Label();
    Label(const Label&) = delete;
    Label& operator=(const Label&) = delete;
};

// Values as failure messages show them: strings escaped, wide strings as UTF-16 units.
std::string Show(std::string_view text);
std::string Show(std::wstring_view text);
inline std::string Show(const std::string& text) { return Show(std::string_view(text)); }
inline std::string Show(const std::wstring& text) { return Show(std::wstring_view(text)); }
inline std::string Show(const char* text) { return text ? Show(std::string_view(text)) : "null"; }
inline std::string Show(const wchar_t* text) {
    return text ? Show(std::wstring_view(text)) : "null";
}
inline std::string Show(bool value) { return value ? "true" : "false"; }
template <typename T>
std::string Show(const T& value) {
    std::ostringstream out;
    if constexpr (std::is_pointer_v<T>) {
        out << static_cast<const void*>(value);
    } else if constexpr (std::is_enum_v<T>) {
        out << static_cast<long long>(value);
    } else if constexpr (std::is_integral_v<T>) {
        out << +value << " (0x" << std::hex << +std::make_unsigned_t<T>(value) << ")";
    } else {
        out << value;
    }
    return out.str();
}
template <typename T>
std::string Show(const std::vector<T>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + Show(values[i]);
    return out + "]";
}

template <typename A, typename B>
std::string Mismatch(const char* a, const A& va, const char* b, const B& vb) {
    return std::string(a) + " == " + b + "\n      left:  " + Show(va) + "\n      right: " + Show(vb);
}

}  // namespace check

#define TOVIN_CASE_IMPL(group, name, withoutCom)                                       \
    static void group##_##name();                                                      \
    static const check::Registrar group##_##name##_registrar(#group, #name,            \
                                                             &group##_##name, withoutCom); \
    static void group##_##name()

// A test case; ctest runs each group in a process of its own.
#define TOVIN_CASE(group, name) TOVIN_CASE_IMPL(group, name, false)
#define TOVIN_CASE_WITHOUT_COM(group, name) TOVIN_CASE_IMPL(group, name, true)

#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) check::Fail(__FILE__, __LINE__, "CHECK(" #condition ")"); \
    } while (0)

#define CHECK_EQ(a, b)                                                                    \
    do {                                                                                  \
        const auto& check_a_ = (a);                                                       \
        const auto& check_b_ = (b);                                                       \
        if (!(check_a_ == check_b_))                                                      \
            check::Fail(__FILE__, __LINE__, check::Mismatch(#a, check_a_, #b, check_b_)); \
    } while (0)

#define REQUIRE(condition)                                                    \
    do {                                                                      \
        if (!(condition)) {                                                   \
            check::Fail(__FILE__, __LINE__, "REQUIRE(" #condition ")");       \
            throw check::Abort{};                                             \
        }                                                                     \
    } while (0)
