// Which download location a payload tries next, and when one gives way to another: the policy as
// data and the pure choice it makes, apart from the connects and the fetches (location_fetch.h),
// so a table test can pin it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transfer/transfer_retry.h"

namespace transfer {

struct LocationPolicy {
    // Between the starts of the locations' connects when several are raced, in their order:
    // one whose connects go unanswered holds up the next by this, not by the whole connect
    // bound, while one that answers at all (in a few round trips) keeps the build's preference.
    Millis stagger{500};
    // At most this many locations are raced at once; the rest wait for the next race. Each one
    // is a look-up and a connect pending in one select set (net/connect_race.h).
    std::size_t maxRaced = 24;
    // An attempt moves the file on when it brings at least this many bytes not held before (or
    // completes it). A location that cuts every connection after a few kilobytes does not;
    // one on a slow link that cuts now and then does.
    std::int64_t minGain = 64 << 10;
    // After this many attempts in a row at a location that did not move the file on, it gives
    // way to a location not tried yet, and comes back once those have failed.
    int giveWayAfter = 3;
};
inline constexpr LocationPolicy kLocations{};

// How a location stands for one payload.
enum class Standing : std::uint8_t {
    kFresh,      // not tried yet
    kUnreached,  // raced, and no connect of it answered before another location's
    kGaveWay,    // answered, but did not move the file on
    kOver,       // set aside, or tried once more after giving way or going unreached
};

// What a payload does next with its locations.
struct LocationStep {
    enum class Kind : std::uint8_t {
        kRace,  // race the connects of `locations`, in this order; the first reached is fetched
        kRun,   // fetch from locations[0]
        kNone,  // no location is left
    };
    Kind kind = Kind::kNone;
    std::vector<std::size_t> locations;
    // The locations come back (they gave way or went unreached before); one fetched now keeps
    // the payload until its retries end.
    bool back = false;
};

// The next step over `order` (the locations in the order to try them) as `standing` has them
// (indexed by location): the fresh ones raced (at most policy.maxRaced; one alone fetched
// without a race); once none is fresh, the first that gave way comes back; then those unreached
// are raced again (or the one left fetched).
LocationStep NextLocationStep(const std::vector<std::size_t>& order,
                              const std::vector<Standing>& standing, const LocationPolicy& policy);

// Whether an attempt that brought `gained` bytes not held before moved the file on.
bool MovedOn(const LocationPolicy& policy, std::int64_t gained);

// Whether a location whose last `slowInARow` attempts did not move the file on gives way (when
// a location not tried yet can take over).
bool GivesWay(const LocationPolicy& policy, int slowInARow);

}  // namespace transfer
