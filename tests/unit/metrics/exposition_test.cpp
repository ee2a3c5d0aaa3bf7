// The text exposition as a scraper reads it, and the histogram behind it.
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// counter() and gauge() write header and sample in one call. family() writes only the header, so
// that several labelled samples can follow under it.
TEST(Exposition, FamiliesWithHelpTypeAndSamples) {
    Exposition out;
    out.counter("chat_things_total", "Things done.", 42);
    out.gauge("chat_lag_seconds", "How far behind.", 0.25);
    out.family("chat_up", "gauge", "Up or down.");
    out.sample("chat_up", "connection", "publisher", 1);
    // Quote, backslash and line feed are the characters a label value must escape; left raw, they
    // would end the value or the line early.
    out.sample("chat_up", "connection", "sub\"scr\\iber\n", 0);
    EXPECT_EQ(out.text(),
              "# HELP chat_things_total Things done.\n"
              "# TYPE chat_things_total counter\n"
              "chat_things_total 42\n"
              "# HELP chat_lag_seconds How far behind.\n"
              "# TYPE chat_lag_seconds gauge\n"
              "chat_lag_seconds 0.25\n"
              "# HELP chat_up Up or down.\n"
              "# TYPE chat_up gauge\n"
              "chat_up{connection=\"publisher\"} 1\n"
              "chat_up{connection=\"sub\\\"scr\\\\iber\\n\"} 0\n");
}

TEST(Exposition, HelpEscapesBackslashAndLineFeedButNotQuotes) {
    Exposition out;
    out.gauge("g", "a \"b\" c\\d\ne", 1);
    // Cuts after the first real line feed. If the one inside the help text were left unescaped,
    // the cut would come too early and the comparison fail.
    EXPECT_EQ(out.text().substr(0, out.text().find('\n') + 1), "# HELP g a \"b\" c\\\\d\\ne\n");
}

TEST(Exposition, ValuesInTheirShortestExactForm) {
    struct Case {
        double value;
        const char* text;
    };
    // 18446744073 has more digits than default stream formatting keeps, so it shows that none are
    // rounded away. 1.0 / 0.0 is infinity in IEEE arithmetic.
    for (const Case& c : std::vector<Case>{{0, "0"},
                                           {18446744073.0, "18446744073"},
                                           {1.5e-7, "1.5e-07"},
                                           {0.1, "0.1"},
                                           {-3, "-3"},
                                           {1.0 / 0.0, "+Inf"}}) {
        Exposition out;
        out.gauge("g", "h", c.value);
        // The sample has no labels and comes last, so the text after the final space is the value
        // and its line feed.
        EXPECT_EQ(out.text().substr(out.text().rfind(' ') + 1), std::string(c.text) + "\n") << c.text;
    }
}

// A value on a bound falls in that bucket (le is "at or below").
TEST(Histogram, CumulativeBucketsUpToInfWithSumAndCount) {
    // Buckets are cumulative: 0.05 and 0.1 give 2 at 0.1, then 0.5 and 1.0 make 4 at 1. Nothing
    // lies between 1 and 10, so that stays 4, and 20 appears only in +Inf, making 5.
    Histogram h({0.1, 1, 10});
    for (double v : {0.05, 0.1, 0.5, 1.0, 20.0}) h.observe(v);
    Exposition out;
    out.histogram("chat_replay_duration_seconds", "Replays.", h.snapshot());
    EXPECT_EQ(out.text(),
              "# HELP chat_replay_duration_seconds Replays.\n"
              "# TYPE chat_replay_duration_seconds histogram\n"
              "chat_replay_duration_seconds_bucket{le=\"0.1\"} 2\n"
              "chat_replay_duration_seconds_bucket{le=\"1\"} 4\n"
              "chat_replay_duration_seconds_bucket{le=\"10\"} 4\n"
              "chat_replay_duration_seconds_bucket{le=\"+Inf\"} 5\n"
              "chat_replay_duration_seconds_sum 21.65\n"
              "chat_replay_duration_seconds_count 5\n");
}

TEST(Histogram, ObservationsFromManyThreadsAllCount) {
    Histogram h({1});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Odd `i` observes 0.5 and even `i` 2, so each thread puts 5,000 values in the bucket
            // for 1 and 5,000 above it.
            for (int i = 0; i < 10000; ++i) h.observe(i % 2 ? 0.5 : 2);
        });
    // All threads must be done before the snapshot, or the totals would not be final.
    for (auto& t : threads) t.join();
    Histogram::Snapshot snap = h.snapshot();
    EXPECT_EQ(snap.count, 40000u);
    EXPECT_EQ(snap.atOrBelow.at(0), 20000u);
    // 20,000 * 0.5 + 20,000 * 2 = 50,000. Both values are exact in binary, so the order of
    // additions cannot change the sum and a lost update would show.
    EXPECT_DOUBLE_EQ(snap.sum, 50000);
}

}  // namespace
