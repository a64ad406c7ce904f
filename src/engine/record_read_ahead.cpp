#include "engine/record_read_ahead.h"

#include "toolkit/tk_trace.h"

record_read_ahead::record_read_ahead(read_function read) : read_(std::move(read)) {
    for (batch& b : batches_) free_.push_back(&b);
    reader_ = std::thread([this] { read_batches(); });
}

record_read_ahead::~record_read_ahead() { stop(); }

void record_read_ahead::stop() noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        b_stop_ = true;
    }
    free_ready_.notify_all();
    if (reader_.joinable()) reader_.join();
}

t_read_item& record_read_ahead::next() {
    if (current_ != nullptr && position_ < current_->count) return current_->items[position_++];
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != nullptr) {
        free_.push_back(current_);
        current_ = nullptr;
        if (free_.size() == wake_at) free_ready_.notify_one();
    }
    // The reader always hands over at least one item, and its last batch ends with an item of
    // kind end or thrown, after which the writer asks no more: this wait always ends. While
    // the writer waits it holds no batch, so the reader has free ones and is not waiting.
    if (full_.empty()) full_ready_.wait(lock, [this] { return full_.size() >= wake_at || b_read_all_; });
    current_ = full_.front();
    full_.pop_front();
    position_ = 1;
    return current_->items[0];
}

void record_read_ahead::read_batches() {
    tk_trace(2, "record_read_ahead::read_batches");
    for (;;) {
        batch* b = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // While the reader waits the writer holds at most one batch and has the others full,
            // so it is not waiting.
            if (free_.empty()) free_ready_.wait(lock, [this] { return b_stop_ || free_.size() >= wake_at; });
            if (b_stop_) return;
            b = free_.front();
            free_.pop_front();
        }
        bool b_last = false;
        {
            const std::lock_guard<std::mutex> gate(gate_);
            b->count = 0;
            while (b->count < batch_records) {
                t_read_item& item = b->items[b->count++];
                item.reports.clear();
                item.thrown = nullptr;
                try {
                    read_(item);
                } catch (...) {
                    item.kind = t_read_item::t_kind::thrown;
                    item.thrown = std::current_exception();
                }
                if (item.kind == t_read_item::t_kind::end || item.kind == t_read_item::t_kind::thrown) {
                    b_last = true;
                    break;
                }
            }
        }
        bool b_wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            full_.push_back(b);
            b_read_all_ = b_last;
            b_wake = b_last || full_.size() == wake_at;
        }
        if (b_wake) full_ready_.notify_one();
        if (b_last) return;
    }
}
