#pragma once
// One table's share of a conversion, and the queue through which the reports of tables
// converted side by side reach the user: grouped per table and in the order of the table
// list, told (and questions asked) only by the thread that runs the conversion.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_summary.h"
#include "engine/tablomat_converter.h"
#include "toolkit/tk_code_page.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_database.h"

class tablomat_converter::report_queue {
public:
    explicit report_queue(bool b_asks) : b_asks_questions(b_asks), teller_(std::this_thread::get_id()) {}
    // Whether the calling thread is the one that tells.
    bool is_teller() const { return std::this_thread::get_id() == teller_; }

    // Whether a recoverable error's report may be answered with "abort": otherwise a table
    // need not wait for its reports of such errors, only for one that ends the run.
    const bool b_asks_questions;
    std::mutex mutex;
    // The telling thread waits here for a report or a finished table; a converting thread for
    // its report to be told.
    std::condition_variable teller_wake;
    std::condition_variable job_wake;
    // A table's rows are in: its session may take the next table (under the mutex).
    bool b_session_freed = false;

private:
    std::thread::id teller_;
};

struct tablomat_converter::table_job {
    // A job whose counts are the converter's own (the tables take turns, and the front ends
    // read them), or its own (side by side).
    table_job(std::string list_name, std::atomic<std::uint32_t>& total, std::atomic<std::uint32_t>& done)
        : name(std::move(list_name)), records_total(total), records_done(done) {}
    explicit table_job(std::string list_name)
        : name(std::move(list_name)), records_total(own_total_), records_done(own_done_) {}
    table_job(const table_job&) = delete;
    table_job& operator=(const table_job&) = delete;

    // Runs `report` where reports are told: at once on one session; otherwise it waits in this
    // job's queue for the telling thread. A converting thread then waits until it was told when
    // `b_wait` (its next steps depend on the outcome: the user may answer "abort") and gets what
    // the telling raised as tk_final_exception; so does a job the run has given up. `level` is
    // the report's: one that ends the run (level 1 or more) first stops every other table.
    void tell(std::function<void()> report, int level = tk_level_continuable, bool b_wait = true);
    // Whether the job should end between records: the user's stop, or the run given up.
    bool stopped(const tk_converter& converter) const { return converter.stop_requested() || b_cancelled; }

    const std::string name;  // as the table list names it
    t_table_summary* entry = nullptr;
    std::atomic<std::uint32_t>& records_total;
    std::atomic<std::uint32_t>& records_done;

    // Where the table stands, so a run that lost its server can go on at another node of the
    // same cluster exactly after the rows stored.
    struct resume_state {
        std::string dest_name;            // chosen (and maybe created): kept on resuming
        bool b_created = false;           // create_table returned once
        bool b_made = false;              // ... and made the table, which was not there before
        bool b_announced = false;         // the table line was given to the listener
        std::uint32_t base_rows = 0;      // rows the table held before this run's
        std::uint32_t stored_rows = 0;    // on resuming: this run's rows found stored
        std::set<std::uint32_t> reported; // records reported with an error: never again
    } resume;

    // Prepared: the source table, its decoder, and the columns and keys the destination gets.
    std::unique_ptr<udb_recordset> source_table;
    std::unique_ptr<tk_text_decoder> decoder;
    udb_schema decoded_schema;
    udb_indexes renamed_indexes;
    const udb_schema* schema = nullptr;
    const udb_indexes* indexes = nullptr;
    std::unique_ptr<udb_recordset> dest_table;

    // Reused for every decoded value, so decoding allocates only when a text grows.
    std::string decoded;
    // While its records are copied: where they go and how their text is decoded (null: not at
    // all); null pointers otherwise.
    bool b_copying = false;
    udb_recordset* records_destination = nullptr;
    tk_text_decoder* records_decoder = nullptr;
    // While records are read on a thread of their own: where the source's warnings about the
    // record being read are held (set and used by the reading thread only); null otherwise.
    std::vector<std::function<void()>>* held_reports = nullptr;

    // Side by side: the queue (null: reports are told at once), the reports waiting in it, the
    // thread and session the table is filled on.
    report_queue* queue = nullptr;
    struct t_report {
        std::function<void()> report;
        int level = tk_level_continuable;
        bool b_told = false;
        bool b_raised = false;  // the telling raised: the run ends
    };
    std::deque<std::shared_ptr<t_report>> pending;  // under the queue's mutex
    bool b_finished = false;                        // under the queue's mutex
    std::atomic<bool> b_cancelled{false};
    std::exception_ptr unexpected;  // an exception outside the system's family ended it
    std::thread thread;
    sql_session* session = nullptr;

private:
    std::atomic<std::uint32_t> own_total_{0};
    std::atomic<std::uint32_t> own_done_{0};
};

// Adds the time from its making to its end to a table's summary entry (none: nothing).
struct table_timing {
    t_table_summary* entry;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~table_timing() {
        if (entry != nullptr)
            entry->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};
