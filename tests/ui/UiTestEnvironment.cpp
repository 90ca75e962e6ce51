#include "UiTestSupport.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

namespace
{
// Components render with the program's embedded Inter, as they do once an editor exists. (The
// private settings folder and the fixed screen come from the shared test main.)
class TypefaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { zorvi::ui::installEmbeddedInterTypefaces(); }
};

[[maybe_unused]] auto* const typefaces = ::testing::AddGlobalTestEnvironment (new TypefaceEnvironment());
} // namespace
