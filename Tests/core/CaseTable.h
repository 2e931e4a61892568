// Tables of test cases: every case struct has a `name`, which names its test
// and is what GoogleTest prints for it (and so ctest lists it by that name).
#ifndef PELLWICK_CASE_TABLE_H
#define PELLWICK_CASE_TABLE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace case_table {

template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

} // namespace case_table

#endif
