#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/framework.h"

namespace {

// What the base's WM_QUERYDRAGICON handler returns.
const HCURSOR kBaseCursor = reinterpret_cast<HCURSOR>(static_cast<INT_PTR>(42));

class Base : public CCmdTarget {
  public:
    std::vector<std::string> log;

  protected:
    void OnFirst() { log.push_back("base first"); }
    void OnSecond() { log.push_back("base second"); }
    HCURSOR OnQueryDragIcon() {
        log.push_back("base drag icon");
        return kBaseCursor;
    }

    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(Base, CCmdTarget)
    ON_COMMAND(10, &Base::OnFirst)
    ON_COMMAND(11, &Base::OnSecond)
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()
// clang-format on

class Derived : public Base {
  protected:
    void OnFirst() { log.push_back("derived first"); }
    void OnClicked() { log.push_back("derived clicked"); }

    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(Derived, Base)
    ON_COMMAND(10, &Derived::OnFirst)
    ON_BN_CLICKED(12, &Derived::OnClicked)
END_MESSAGE_MAP()
// clang-format on

// A class without a table of its own uses its base's.
class Plain : public Derived {};

TEST(MessageMap, OwnTableIsSearchedBeforeTheBases) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        const char* handledBy;  // null: no entry takes it
    };
    const Case cases[] = {
        {"both tables list it", WM_COMMAND, MAKEWPARAM(10, 0), "derived first"},
        {"only the base lists it", WM_COMMAND, MAKEWPARAM(11, 0), "base second"},
        {"only the derived lists it", WM_COMMAND, MAKEWPARAM(12, BN_CLICKED), "derived clicked"},
        {"another notification code", WM_COMMAND, MAKEWPARAM(12, EN_CHANGE), nullptr},
        {"an id nobody lists", WM_COMMAND, MAKEWPARAM(13, 0), nullptr},
        {"a message entry of the base", WM_QUERYDRAGICON, 0, "base drag icon"},
        {"a message nobody lists", WM_PAINT, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Derived target;
        LRESULT result = -1;
        const bool handled = target.DispatchToMap(c.message, c.wParam, 0, result);
        if (c.handledBy == nullptr) {
            EXPECT_FALSE(handled);
            EXPECT_TRUE(target.log.empty());
        } else {
            EXPECT_TRUE(handled);
            EXPECT_EQ(target.log, std::vector<std::string>{c.handledBy});
        }
    }
}

TEST(MessageMap, HandlerResultAndInheritedTable) {
    Plain target;
    LRESULT result = 0;
    EXPECT_TRUE(target.DispatchToMap(WM_QUERYDRAGICON, 0, 0, result));
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(target.DispatchToMap(WM_COMMAND, MAKEWPARAM(10, 0), 0, result));
    EXPECT_EQ(target.log.back(), "derived first");

    Base base;
    EXPECT_TRUE(base.DispatchToMap(WM_COMMAND, MAKEWPARAM(10, 0), 0, result));
    EXPECT_EQ(base.log.back(), "base first");
    EXPECT_FALSE(base.DispatchToMap(WM_COMMAND, MAKEWPARAM(12, BN_CLICKED), 0, result));
}

}  // namespace
