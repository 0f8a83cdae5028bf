// Every test process works in a folder of its own. The build runs the tests
// side by side, each in its own process, and many of them write files under
// fixed names in the current folder; a shared folder would let one test's
// files replace another's while both run.
#include <gtest/gtest.h>

#include <memory>

#include "scratch_dir.h"

namespace {

class OwnFolder : public testing::Environment {
public:
    void SetUp() override
    {
        scratch_ = std::make_unique<ScratchDir>();
        if (!scratch_->root().empty())
            in_ = std::make_unique<InDirectory>(scratch_->root());
    }
    void TearDown() override
    {
        in_.reset();
        scratch_.reset();
    }

private:
    std::unique_ptr<ScratchDir> scratch_;
    std::unique_ptr<InDirectory> in_;
};

testing::Environment *const own_folder = testing::AddGlobalTestEnvironment(new OwnFolder);

} // namespace
