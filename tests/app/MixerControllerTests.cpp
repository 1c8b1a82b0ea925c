#include "ScreenTestSupport.h"
#include "features/mixer/MixerController.h"
#include "script/values/ScriptSchema.h"

namespace kova::test {
namespace {

using MixerControllerTest = ScreenFixture;

// The mixer's reads and writes without a widget: sides per deck, the curve pads, the limiter.
TEST_F(MixerControllerTest, sidesCurveAndLimiterFollowTheEngine) {
    MixerController mixer(*model);
    EXPECT_EQ(mixer.side(0), 0);  // A and C feed side A, B and D side B
    EXPECT_EQ(mixer.side(1), 1);
    EXPECT_EQ(mixer.side(2), 0);
    EXPECT_EQ(mixer.side(3), 1);
    mixer.setSide(2, 2);
    mixer.setSide(1, 0);
    EXPECT_EQ(mixer.side(2), 2);
    EXPECT_EQ(mixer.side(1), 0);
    EXPECT_EQ(mixer.side(0), 0);

    const std::vector<std::string>& curves = ScriptSchema::crossfaderCurves();
    ASSERT_EQ(curves.size(), 3u);
    model->set(ParamAddress::mixer("curve"), Value::string(curves[2]));
    EXPECT_EQ(mixer.curvePads(), (std::array<bool, 3>{false, false, true}));

    const bool limiter = mixer.limiterOn();
    model->toggle(ParamAddress::mixer("master.limiter"));
    EXPECT_NE(mixer.limiterOn(), limiter);
    EXPECT_FALSE(mixer.cueOn(0));
    model->toggle(ParamAddress::deckParam(0, "cue"));
    EXPECT_TRUE(mixer.cueOn(0));
    EXPECT_FALSE(mixer.cueOn(1));
}

}  // namespace
}  // namespace kova::test
