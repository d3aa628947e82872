/*
 * Table-driven checks of how the next download locations are chosen and of two thresholds on
 * attempts. The first test hands NextLocationStep an order, a standing per location and a cap on
 * racing, then compares the kind of step, its locations and the back flag. The second checks when
 * gained bytes count as moving the file on, and when a run of slow attempts makes a location give
 * way. Each row stands alone, since every call gets its whole input as arguments.
 */
#include "transfer/location_policy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using transfer::LocationPolicy;
using transfer::LocationStep;
using transfer::NextLocationStep;
using transfer::Standing;

constexpr Standing F = Standing::kFresh;
constexpr Standing U = Standing::kUnreached;
constexpr Standing G = Standing::kGaveWay;
constexpr Standing O = Standing::kOver;
using Kind = LocationStep::Kind;

TEST(LocationPolicy, NextStepByHowEachLocationStands) {
    struct Row {
        const char* label;
        std::vector<std::size_t> order;
        std::vector<Standing> standing;
        // Caps how many locations one race may hold: four fresh ones under a cap of 3 give a race
        // of 0, 1 and 2. A cap of 0 still yields a step, a plain run of the first location.
        std::size_t maxRaced;
        Kind kind;
        std::vector<std::size_t> locations;
        // True when the step returns to locations that are no longer fresh, as with {O, G, U, G},
        // where location 1 is picked again. It stays false when there is nothing to run.
        bool back;
    };
    const Row rows[] = {
        {"one location: fetched, never raced", {0}, {F}, 24, Kind::kRun, {0}, false},
        {"all fresh: raced in the order given",
         {0, 1, 2},
         {F, F, F},
         24,
         Kind::kRace,
         {0, 1, 2},
         false},
        {"the order is the caller's (tampering moved last)",
         {1, 2, 0},
         {F, F, F},
         24,
         Kind::kRace,
         {1, 2, 0},
         false},
        {"the over and the unreached stay out while some are fresh",
         {0, 1, 2, 3},
         {O, U, F, F},
         24,
         Kind::kRace,
         {2, 3},
         false},
        {"the last fresh one: fetched without a race",
         {0, 1, 2},
         {O, U, F},
         24,
         Kind::kRun,
         {2},
         false},
        {"a fresh one goes before one that gave way", {0, 1}, {G, F}, 24, Kind::kRun, {1}, false},
        {"none fresh: the first that gave way comes back",
         {0, 1, 2, 3},
         {O, G, U, G},
         24,
         Kind::kRun,
         {1},
         true},
        {"none fresh nor given way: the unreached raced again",
         {0, 1, 2, 3},
         {U, O, U, U},
         24,
         Kind::kRace,
         {0, 2, 3},
         true},
        {"the one unreached left: fetched", {0, 1}, {O, U}, 24, Kind::kRun, {1}, true},
        {"no more raced at once than the policy allows",
         {0, 1, 2, 3},
         {F, F, F, F},
         3,
         Kind::kRace,
         {0, 1, 2},
         false},
        {"a policy that races none: one at a time", {0, 1}, {F, F}, 0, Kind::kRun, {0}, false},
        {"every location over", {0, 1}, {O, O}, 24, Kind::kNone, {}, false},
        {"no location at all", {}, {}, 24, Kind::kNone, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        LocationPolicy policy;
        policy.maxRaced = r.maxRaced;
        const LocationStep step = NextLocationStep(r.order, r.standing, policy);
        EXPECT_EQ(step.kind, r.kind);
        EXPECT_EQ(step.locations, r.locations);
        EXPECT_EQ(step.back, r.back);
    }
}

TEST(LocationPolicy, AnAttemptMovesTheFileOnByTheGainAndALocationGivesWayAfterTheCount) {
    const LocationPolicy policy;  // 64 KiB, 3 in a row
    // The bound is inclusive: 65535 bytes leave the file where it was, 65536 move it on.
    const struct {
        long long gained;
        bool moved;
    } gains[] = {{0, false}, {4096, false}, {65535, false}, {65536, true}, {1 << 20, true}};
    for (const auto& g : gains) {
        EXPECT_EQ(transfer::MovedOn(policy, g.gained), g.moved) << g.gained;
    }
    // Reaching the limit is enough, so 3 slow attempts of 3 give way and 2 do not. A limit of zero
    // or below turns the rule off, even after 9 slow ones.
    const struct {
        int giveWayAfter;
        int slow;
        bool gives;
    } counts[] = {{3, 0, false}, {3, 2, false}, {3, 3, true},  {3, 7, true},
                  {1, 1, true},  {0, 9, false}, {-1, 9, false}};
    for (const auto& c : counts) {
        LocationPolicy p;
        p.giveWayAfter = c.giveWayAfter;
        EXPECT_EQ(transfer::GivesWay(p, c.slow), c.gives) << c.giveWayAfter << " " << c.slow;
    }
}

}  // namespace
