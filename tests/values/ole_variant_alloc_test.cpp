// The reader builds, copies and moves a value for every field of every record: numeric values
// must do that without touching the heap, and moving text must hand over its buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "values/ole_variant.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Moves must be cheap and safe inside containers; a stray pointer must not become a boolean.
static_assert(std::is_nothrow_move_constructible_v<ole_variant>);
static_assert(std::is_nothrow_move_assignable_v<ole_variant>);
static_assert(!std::is_constructible_v<ole_variant, const unsigned char*>);
static_assert(!std::is_constructible_v<ole_variant, int*>);
static_assert(std::is_constructible_v<ole_variant, char*>);

TEST(ole_variant_alloc, numeric_values_never_allocate) {
    ole_decimal dec;
    ASSERT_TRUE(ole_decimal_from_string("123.45", dec));
    ole_systemtime st;
    st.year = 2005;
    st.month = 6;
    st.day = 15;
    const long before = allocations.load();
    {
        ole_variant values[] = {ole_variant(), ole_variant(true), ole_variant(7), ole_variant(7u),
                                ole_variant(static_cast<short>(7)), ole_variant(7LL), ole_variant(7ULL),
                                ole_variant(1.5f), ole_variant(1.5), ole_variant(ole_currency{125000}),
                                ole_variant(dec), ole_variant(st)};
        for (auto& v : values) {
            ole_variant copy(v);
            ole_variant moved(std::move(copy));
            copy = moved;
            moved = std::move(copy);
            v = moved;
            // Short texts of numbers fit the string's own buffer.
            if (v.get_vt() != VT_R8) {
                EXPECT_LE(v.to_string().size(), 15u);
            }
        }
        ole_variant parsed;
        parsed.from_string("12345", VT_I4);
        parsed.from_string("123.45", VT_DECIMAL);
        parsed.from_string("20050615", VT_DATE);
        parsed.from_string("1.5", VT_R4);
    }
    EXPECT_EQ(allocations.load(), before);
}

TEST(ole_variant_alloc, moving_text_hands_over_its_buffer) {
    ole_variant text(std::string(1000, 'x'));
    const long before = allocations.load();
    ole_variant moved(std::move(text));
    ole_variant target;
    target = std::move(moved);
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(target.get_string().size(), 1000u);
}

}  // namespace
