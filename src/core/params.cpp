// The named-parameter store (see params.hpp). Owns the three tables.
#include "core/params.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zam {

// Keeps named integers, reals and texts in three separate fixed-capacity tables that the whole
// program shares through one static object. Each name becomes an 8-byte key. The setters overwrite
// the entry with that key or append one, the getters search for it and end in an error when it is
// absent, and the tst functions only report whether it exists. The same name can stand in more
// than one table without conflict. At the end, a separate helper turns a step and a response into
// a digit count.
ParamTables& param_tables()
{
    static ParamTables tables;
    return tables;
}

namespace {

// Only the first 8 characters count, and case matters: "abcdefghi" and "abcdefghj" give the same
// key, as do "ab" and "ab ". The integer is just the field's bytes, used for equality and never
// for order.
std::uint64_t make_key(std::string_view name)
{
    char field[8];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, name.data(), name.size() < sizeof field ? name.size() : sizeof field);
    std::uint64_t key;
    std::memcpy(&key, field, sizeof key);
    return key;
}

std::string key_text(std::uint64_t key)
{
    std::string text(8, ' ');
    std::memcpy(text.data(), &key, sizeof key);
    return text;
}

// Position (0-based) of the key among the first `count` entries, or -1.
template <std::size_t N>
std::int64_t find_key(const std::array<std::uint64_t, N>& keys, std::int64_t count, std::uint64_t key)
{
    for (std::int64_t i = 0; i < count; ++i)
        if (keys[i] == key)
            return i;
    return -1;
}

// Slot for a key: the existing entry, or a new one appended.
template <std::size_t N>
std::int64_t slot_for(std::array<std::uint64_t, N>& keys, std::int64_t& count, std::uint64_t key, const char* label)
{
    // Searching before appending keeps keys unique, so setting a name again replaces its value and
    // uses no new slot, even when the table is full.
    const std::int64_t found = find_key(keys, count, key);
    if (found >= 0)
        return found;
    const std::int64_t capacity = std::int64_t(N);
    if (count + 1 > capacity)
        fatalerr(1, label, "too many values, max=", count + 1, capacity);
    keys[count] = key;
    // Returns the old count as the new entry's index; the caller must then store the value there.
    return count++;
}

// Does not return, so the getters can index with the search result after calling it on -1.
[[noreturn]] void absent(const char* label, std::uint64_t key, std::int64_t count)
{
    fatalerr_missing(1, label, "no such value exists " + key_text(key), count + 1, count + 1);
}

// Pads a short text with blanks and cuts a long one: "abc" becomes "abc  " for length 5 and "ab"
// for length 2.
std::string fixed_length(std::string_view text, std::size_t length)
{
    std::string field(length, ' ');
    text.copy(field.data(), length);
    return field;
}

} // namespace

void initvals()
{
    ParamTables& tables = param_tables();
    // Later calls change nothing, so values already set survive a repeated initialisation.
    if (tables.initialised)
        return;
    tables.nint = 0;
    tables.nreal = 0;
    tables.nchar = 0;
    tables.initialised = true;
}

void setival(std::string_view name, std::int32_t value)
{
    ParamTables& tables = param_tables();
    tables.int_value[slot_for(tables.int_key, tables.nint, make_key(name), "setival")] = value;
}

void getival(std::string_view name, std::int32_t& value)
{
    value = igetival(name);
}

std::int32_t igetival(std::string_view name)
{
    const ParamTables& tables = param_tables();
    const std::uint64_t key = make_key(name);
    const std::int64_t found = find_key(tables.int_key, tables.nint, key);
    if (found < 0)
        absent("getival", key, tables.nint);
    return tables.int_value[found];
}

std::int32_t igetival2(std::string_view name)
{
    return igetival(name);
}

void tstival(std::string_view name, int& flag)
{
    const ParamTables& tables = param_tables();
    flag = find_key(tables.int_key, tables.nint, make_key(name)) >= 0 ? 1 : 0;
}

void setrval(std::string_view name, double value)
{
    ParamTables& tables = param_tables();
    tables.real_value[slot_for(tables.real_key, tables.nreal, make_key(name), "setrval")] = value;
}

void getrval(std::string_view name, double& value)
{
    value = rgetrval(name);
}

double rgetrval(std::string_view name)
{
    const ParamTables& tables = param_tables();
    const std::uint64_t key = make_key(name);
    const std::int64_t found = find_key(tables.real_key, tables.nreal, key);
    if (found < 0)
        absent("getrval", key, tables.nreal);
    return tables.real_value[found];
}

void tstrval(std::string_view name, int& flag)
{
    const ParamTables& tables = param_tables();
    flag = find_key(tables.real_key, tables.nreal, make_key(name)) >= 0 ? 1 : 0;
}

void setchval(std::string_view name, std::string_view value)
{
    ParamTables& tables = param_tables();
    tables.char_value[slot_for(tables.char_key, tables.nchar, make_key(name), "setchval")] =
        fixed_length(value, char_param_length);
}

// The result has exactly `length` characters, trailing blanks included, so comparing it with a
// shorter literal needs a trim first.
void getchval(std::string_view name, std::string& value, std::size_t length)
{
    const ParamTables& tables = param_tables();
    const std::uint64_t key = make_key(name);
    const std::int64_t found = find_key(tables.char_key, tables.nchar, key);
    if (found < 0)
        absent("getchval", key, tables.nchar);
    value = fixed_length(tables.char_value[found], length);
}

void tstchval(std::string_view name, int& flag)
{
    const ParamTables& tables = param_tables();
    flag = find_key(tables.char_key, tables.nchar, make_key(name)) >= 0 ? 1 : 0;
}

// Digits grow with the response and shrink with a larger step. If 2 * step * noise / response is
// 3e-8, the negative logarithm is about 7.52 and 8 digits result; 1e-3 would give 3 and is raised
// to 5.
double loop_scf_digits(double step, double response)
{
    // A decade's rounding slack keeps a bound of exactly 10^-d at d digits.
    const double digits = std::ceil(-std::log10(2.0 * step * loop_difference_noise / response) - 1.0e-9);
    return std::clamp(digits, 5.0, 10.0);
}

} // namespace zam
