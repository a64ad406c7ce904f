#pragma once
// Reads the records of one table on a thread of its own, a batch at a time, while the thread
// that made it writes the records read before: reading a dump's records and building its
// statements each take about half of the work, and this way they run on two cores. Whatever the
// reading would tell the user is held with the record it is about and told by the writing
// thread, in record order, so every report comes out as a single thread makes it. Owned by
// its maker for one table; its destructor stops the reading thread and waits for it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/tk_exception.h"
#include "udb/udb_schema.h"

// One slot of the source as the reading thread found it.
struct t_read_item {
    enum class t_kind : std::uint8_t {
        record,   // `record` holds the values
        deleted,  // a record marked as deleted that the run leaves out
        none,     // a slot that holds no record
        failed,   // the record could not be read or decoded: `error`
        end,      // the table's end: nothing follows
        thrown,   // the reading failed beyond one record: `thrown`, nothing follows
    };
    t_kind kind = t_kind::none;
    // The values, handed over by swapping field objects with the source's record, so they are
    // never copied; the slot keeps its fields from record to record.
    udb_record record;
    // What the reading has to tell about this slot (or, at the end, about the table), in the
    // order it arose, to be told before the record is written.
    std::vector<std::function<void()>> reports;
    tk_exception error{0};
    std::exception_ptr thrown;
};

class record_read_ahead {
public:
    // Fills one item from the source; runs on the reading thread. An exception it lets out
    // ends the reading and comes back from next() in its item (kind thrown).
    using read_function = std::function<void(t_read_item&)>;

    // Records per hand-over: one hand-over per record costs more than the reading saves;
    // a few hundred make the locking vanish and keep a batch small in memory.
    static constexpr std::size_t batch_records = 256;
    // Batches in turn: one being read, one being written, and spares so that neither side
    // waits on a short stall of the other. The reader runs at most 2,048 records ahead: about
    // 2 MB for records of ten fields, whatever the table's size.
    static constexpr std::size_t batch_count = 8;
    // A side that has to wait for the other waits until this many batches are ready for it
    // (free ones for the reader, full ones for the writer, or the reader's last), so that it
    // wakes once per few batches rather than once per batch: the two sides are about equally
    // fast, and waking a thread costs about as much as a few records.
    static constexpr std::size_t wake_at = batch_count / 2;

    // Starts the reading thread; raises std::system_error when no thread can be started.
    explicit record_read_ahead(read_function read);
    ~record_read_ahead();
    record_read_ahead(const record_read_ahead&) = delete;
    record_read_ahead& operator=(const record_read_ahead&) = delete;

    // The next item in record order, waiting for the reading thread when it is behind. Valid
    // until the next call. After an item of kind end or thrown nothing more may be asked.
    t_read_item& next();

    // Keeps the reading thread between two batches for as long as the lock is held. Reports
    // are told under it: telling may end the process, which must not happen while the other
    // thread is in the middle of reading.
    std::unique_lock<std::mutex> hold_reader() { return std::unique_lock<std::mutex>(gate_); }

private:
    struct batch {
        std::vector<t_read_item> items = std::vector<t_read_item>(batch_records);
        std::size_t count = 0;
    };
    void read_batches();
    void stop() noexcept;

    read_function read_;
    std::vector<batch> batches_ = std::vector<batch>(batch_count);
    std::mutex mutex_;                  // guards the two queues, b_stop_ and b_read_all_
    std::condition_variable free_ready_;
    std::condition_variable full_ready_;
    std::deque<batch*> free_;
    std::deque<batch*> full_;
    bool b_stop_ = false;
    bool b_read_all_ = false;           // the reader handed over its last batch
    std::mutex gate_;                   // held by the reader while it fills a batch
    batch* current_ = nullptr;          // the batch the writer takes items from
    std::size_t position_ = 0;
    std::thread reader_;
};
