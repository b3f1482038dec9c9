// The copy of the kernels built with fused multiply-add allowed uses AVX2 and FMA instructions anywhere:
// on a processor without them the whole program skips rather than stop on an illegal instruction.
#include <gtest/gtest.h>

namespace {

class FmaProcessor : public ::testing::Environment {
public:
    void SetUp() override {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            GTEST_SKIP() << "this processor has no AVX2 and FMA";
    }
};

[[maybe_unused]] ::testing::Environment* const fmaProcessor =
    ::testing::AddGlobalTestEnvironment(new FmaProcessor);

} // namespace
