// One thread pushes while another drains, as the message thread and the audio
// thread share a queue. Built and run also under ThreadSanitizer (scripts/test),
// which checks that the slot handover is ordered by the two counters alone.
#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::makeEngine;
using quillorn::test::removeBlock;

// Every command leaves one event: an effect added next to a source logs Connect,
// its removal Disconnect, each naming the effect. The event stream must hold every
// pushed command once, in push order.
TEST(CommandQueueThreads, NothingIsLostOrReordered) {
    constexpr uint32_t kEffects = 20000;
    auto e = makeEngine(8000);
    e->apply(addBlock(1, BlockType::SourceTone, 0, 0));

    int producerRetries = 0;
    std::atomic<bool> abandon{false};
    std::thread producer([&] {
        for (uint32_t i = 0; i < kEffects; ++i) {
            for (const Command& c : {addBlock(i + 2, BlockType::FxVolume, 1, 0), removeBlock(i + 2)}) {
                while (!e->push(c)) { // full: the reader has not caught up yet
                    if (abandon.load()) return;
                    ++producerRetries;
                    std::this_thread::yield();
                }
            }
        }
    });

    uint32_t seen = 0; // events checked so far
    bool inOrder = true;
    while (seen < 2 * kEffects && inOrder) {
        e->applyDueCommands();
        for (int i = 0; i < e->eventCount; ++i, ++seen) {
            const Event& ev = e->events[i];
            const Event::Type want = seen % 2 == 0 ? Event::Type::Connect : Event::Type::Disconnect;
            if (ev.type != want || ev.block != seen / 2 + 2 || ev.other != 1) {
                inOrder = false;
                abandon.store(true);
                ADD_FAILURE() << "event " << seen << ": type " << int(ev.type) << " block " << ev.block;
                break;
            }
        }
        e->clearEvents();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(seen, 2 * kEffects);
    EXPECT_EQ(e->readIndex.load(), 2u * kEffects);
    EXPECT_EQ(e->activeCount, 1);
    EXPECT_EQ(e->droppedEvents, 0u);
    RecordProperty("producer_retries", producerRetries);
}
