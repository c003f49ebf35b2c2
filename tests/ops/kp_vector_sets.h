// A fixture for holding the vector kernel sets to their reference: its
// parameter is the index of a set in the processor's list (best first, then
// NULL), and an index the processor has no set for is skipped.
#pragma once

#include <gtest/gtest.h>

namespace kovela::test {

template <typename Set, const Set *const *(*Sets)()>
class VectorSetTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const Set *const *sets = Sets();
        for (int i = 0; i <= GetParam(); ++i)
            if (!sets[i]) GTEST_SKIP() << "no vector set " << GetParam() << " on this processor";
        vec_ = sets[GetParam()];
    }
    const Set &Vec() const { return *vec_; }

private:
    const Set *vec_ = nullptr;
};

}  // namespace kovela::test
