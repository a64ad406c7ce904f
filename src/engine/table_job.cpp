// Tables converted side by side, each on a session of its own, while the thread that runs the
// conversion chooses their names, creates them and tells every report in the list's order.
#include "engine/table_job.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "dbf/dbf_database.h"
#include "engine/error_handler.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// The reports a table that need not wait for them may hold before it waits all the same.
constexpr std::size_t max_held_reports = 1024;
// Tables begun and not yet done with (their reports not all told): a first table that takes
// long lets the sessions go on with the tables after it, up to this many.
constexpr std::size_t max_tables_ahead = 64;

// How often the telling thread looks at the first table's counts while it waits, for the
// front ends' progress.
constexpr auto progress_interval = std::chrono::milliseconds(100);

}  // namespace

void tablomat_converter::table_job::tell(std::function<void()> report, int level, bool b_wait) {
    if (queue == nullptr) {
        report();
        return;
    }
    std::unique_lock<std::mutex> lock(queue->mutex);
    const bool b_teller = queue->is_teller();
    if (b_cancelled && !b_teller) throw tk_final_exception();
    auto item = std::make_shared<t_report>();
    item->report = std::move(report);
    item->level = level;
    pending.push_back(item);
    queue->teller_wake.notify_all();
    // The telling thread only leaves its own reports: it tells them when the table's turn comes.
    if (b_teller) return;
    // The answer to a recoverable error is known when nobody is asked; a table of many refused
    // records still waits once it holds many reports, which would otherwise fill the memory.
    if (level < tk_level_fatal && !queue->b_asks_questions) b_wait = false;
    if (!b_wait && pending.size() < max_held_reports) return;
    queue->job_wake.wait(lock, [&] { return item->b_told || b_cancelled; });
    if (!item->b_told || item->b_raised) throw tk_final_exception();
}

std::vector<t_table_progress> tablomat_converter::tables_at_work() const {
    const std::lock_guard<std::mutex> lock(at_work_mutex_);
    std::vector<t_table_progress> tables;
    for (const table_job* job : at_work_) tables.push_back({job->name, job->records_done, job->records_total});
    return tables;
}

std::uint32_t tablomat_converter::sessions_wanted() const {
    if (jobs != 0) return std::min(jobs, max_jobs);
    const unsigned int cores = std::thread::hardware_concurrency();
    return std::clamp<std::uint32_t>(cores, 1, default_jobs_limit);
}

std::vector<std::unique_ptr<sql_session>> tablomat_converter::open_sessions() {
    std::vector<std::unique_ptr<sql_session>> sessions;
    // One table after another into a dump (one file), for a single table, and where a lost
    // connection is taken up at another node of a cluster (which follows one table at a time).
    const std::size_t wanted = std::min<std::size_t>(sessions_wanted(), table_list_.size());
    if (!b_direct || wanted <= 1 || !engine_.is_connected() || engine_.can_fail_over()) return sessions;
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            sessions.push_back(engine_.open_session());
        } catch (const sql_exception& error) {
            // A server that allows fewer connections gets fewer sessions.
            tk_trace(3, "Session %u not opened: %s", static_cast<unsigned>(i + 1), error.what());
            break;
        }
    }
    // One session beside the telling one gains nothing over that one alone.
    if (sessions.size() <= 1) sessions.clear();
    tk_trace(3, "Tables side by side on %u sessions", static_cast<unsigned>(sessions.size()));
    return sessions;
}

void tablomat_converter::fill_on_session(table_job& job, sql_session& session) {
    try {
        const table_timing timer{job.entry};
        try {
            // Opened after the table was made: the database knows it.
            const std::unique_ptr<udb_database> database = session.open_db(destination_name);
            const std::unique_ptr<udb_recordset> table =
                job.resume.b_made ? database->reopen_created_table(job.resume.dest_name, *job.schema, *job.indexes)
                                  : database->create_table(job.resume.dest_name, *job.schema, *job.indexes);
            fill_table(job, *table);
        } catch (const tk_exception& error) {
            fail_table(job, error);
        }
    } catch (const tk_final_exception&) {
        // Told already, or the run gave the table up.
    } catch (...) {
        job.unexpected = std::current_exception();
    }
    job.source_table.reset();
    tk_trace(3, "Table %s filled", job.name.c_str());
    const std::lock_guard<std::mutex> lock(job.queue->mutex);
    job.b_finished = true;
    job.queue->b_session_freed = true;
    job.queue->teller_wake.notify_all();
}

void tablomat_converter::convert_side_by_side(dbf_database& source, udb_database& destination,
                                              udb_validator& validator,
                                              std::vector<std::unique_ptr<sql_session>> sessions) {
    report_queue queue(error_handler::instance().reporter().asks_questions());
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Begun and not done with yet, in the list's order; the first is the one whose reports are
    // told.
    std::deque<std::unique_ptr<table_job>> jobs;
    std::vector<sql_session*> idle;
    for (const std::unique_ptr<sql_session>& session : sessions) idle.push_back(session.get());

    // The tables at work other than `kept` end between records, their waiting reports untold,
    // and are waited for; one left before its last record has the outcome `cut`.
    const auto give_up = [&](const table_job* kept, t_table_outcome cut) {
        {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            for (const std::unique_ptr<table_job>& job : jobs)
                if (job.get() != kept) job->b_cancelled = true;
        }
        queue.job_wake.notify_all();
        for (const std::unique_ptr<table_job>& job : jobs) {
            if (job.get() == kept) continue;
            if (job->thread.joinable()) job->thread.join();
            t_table_summary* const entry = job->entry;
            if (entry != nullptr && entry->outcome == t_table_outcome::converted &&
                (!job->b_finished || job->records_done < job->records_total))
                entry->outcome = cut;
        }
    };
    // However this ends, no thread goes on working; a table left before its last record does
    // not pass for converted.
    struct end_guard {
        tablomat_converter& self;
        std::deque<std::unique_ptr<table_job>>& jobs;
        const std::function<void(const table_job*, t_table_outcome)>& give_up;
        ~end_guard() {
            give_up(nullptr, t_table_outcome::stopped);
            // Each table's own counts said it: the converter's show no table in progress.
            {
                const std::lock_guard<std::mutex> lock(self.at_work_mutex_);
                self.at_work_.clear();
            }
            self.records_total = 0;
            self.records_done = 0;
            self.summary_.side_by_side_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        std::chrono::steady_clock::time_point started;
    };
    const std::function<void(const table_job*, t_table_outcome)> give_up_function = give_up;
    const end_guard guard{*this, jobs, give_up_function, started};

    const auto finish = [&queue](table_job& job) {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        job.b_finished = true;
    };
    // A table's session takes the next table as soon as the table's rows are in, while its
    // reports may still wait for the turn of a table before it.
    const auto free_sessions = [&] {
        for (const std::unique_ptr<table_job>& job : jobs) {
            if (job->session == nullptr) continue;
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                if (!job->b_finished) continue;
            }
            if (job->thread.joinable()) job->thread.join();
            idle.push_back(job->session);
            job->session = nullptr;
        }
    };
    std::size_t next = 0;
    // Set when this thread's own connection failed a table for good: the tables after it would
    // only fail the same way.
    bool b_starting = true;
    for (;;) {
        free_sessions();
        // Tables are named and made here, in the list's order, before their records go.
        while (b_starting && next < table_list_.size() && !idle.empty() && jobs.size() < max_tables_ahead &&
               !stop_requested()) {
            jobs.push_back(std::make_unique<table_job>(table_list_[next++]));
            table_job& job = *jobs.back();
            job.queue = &queue;
            job.entry = &summary_.begin_table(job.name);
            if (!source.is_table_exist(job.name)) {
                job.entry->outcome = t_table_outcome::missing;
                if (listener_ != nullptr)
                    job.tell([listener = listener_, name = job.name] { listener->on_missing_table(name); },
                             tk_level_continuable, false);
                finish(job);
                continue;
            }
            bool b_fill = false;
            {
                const table_timing timer{job.entry};
                try {
                    b_fill = prepare_table(job, source, destination, validator);
                } catch (const tk_exception& error) {
                    job.dest_table.reset();
                    if (error.level >= tk_level_fatal) b_starting = false;
                    fail_table(job, error);
                }
                // Filled on a session of its own, which opens the table again.
                job.dest_table.reset();
            }
            if (!b_fill) {
                job.source_table.reset();
                finish(job);
                continue;
            }
            job.session = idle.back();
            idle.pop_back();
            {
                const std::lock_guard<std::mutex> lock(at_work_mutex_);
                at_work_.push_back(&job);
            }
            try {
                job.thread = std::thread([this, &job] { fill_on_session(job, *job.session); });
            } catch (const std::system_error&) {
                job.unexpected = std::current_exception();
                job.source_table.reset();
                finish(job);
            }
        }
        if (jobs.empty()) break;

        table_job& front = *jobs.front();
        // Kept up to date: a report that ends the process shows the summary as it stands.
        summary_.side_by_side_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (get_current_table() != front.name) set_current_table(front.name);
        records_total = front.records_total.load();
        records_done = front.records_done.load();
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.teller_wake.wait_for(lock, progress_interval, [&front, &queue] {
            return !front.pending.empty() || front.b_finished || queue.b_session_freed;
        });
        queue.b_session_freed = false;
        while (!front.pending.empty()) {
            const std::shared_ptr<table_job::t_report> item = front.pending.front();
            front.pending.pop_front();
            lock.unlock();
            // A report that ends the run is the only one the user hears of it: every other
            // table stops first (a lost server fails them all at once), and fails.
            if (item->level >= tk_level_fatal) give_up(&front, t_table_outcome::failed);
            try {
                item->report();
            } catch (...) {
                lock.lock();
                item->b_told = true;
                item->b_raised = true;
                queue.job_wake.notify_all();
                throw;
            }
            lock.lock();
            item->b_told = true;
            queue.job_wake.notify_all();
        }
        if (!front.b_finished) continue;
        lock.unlock();
        {
            const std::lock_guard<std::mutex> at_work_lock(at_work_mutex_);
            at_work_.erase(std::remove(at_work_.begin(), at_work_.end(), &front), at_work_.end());
        }
        if (front.thread.joinable()) front.thread.join();
        if (front.session != nullptr) idle.push_back(front.session);
        records_total = front.records_total.load();
        records_done = front.records_done.load();
        if (front.unexpected) std::rethrow_exception(front.unexpected);
        ++tables_done;
        jobs.pop_front();
    }
}
