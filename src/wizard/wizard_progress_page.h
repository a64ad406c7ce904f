#pragma once
// Step 4: the conversion runs on a worker thread (the page is that thread's owner) while a
// 200 ms timer moves the bar and names the table in work; the first tick that sees the
// conversion finished moves on to the finish page. Cancel asks, then stops the worker at its
// next record or table and waits for it.
#include <QElapsedTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/tk_thread.h"
#include "udb/udb_database.h"
#include "wizard/wizard_page.h"

// The bar's position: each table an equal share, the current table's records filling it,
// in unsigned 32-bit arithmetic with truncating division.
std::uint32_t progress_position(std::uint32_t tables_total, std::uint32_t tables_done, std::uint32_t records_total,
                                std::uint32_t records_done);
// The same while several tables go side by side: each table at work fills its share.
std::uint32_t progress_position(std::uint32_t tables_total, std::uint32_t tables_done,
                                const std::vector<t_table_progress>& at_work);

// "About 3 min left" for a run that has done `fraction` (0 to 1) of its work in `elapsed_seconds`;
// empty while too little is done to tell.
std::string wizard_time_left_text(double fraction, double elapsed_seconds);

class progress_page : public wizard_page, public tk_thread {
    Q_OBJECT
public:
    static constexpr int status_label = 1323;
    static constexpr int progress_bar = 1321;
    // The records of the current table and the time left, under the bar.
    static constexpr int records_label = 1324;
    // The notices of the run (nothing to answer), shown once the first arrives.
    static constexpr int notice_list = 1325;
    // The timer's period.
    static constexpr int tick_milliseconds = 200;

    explicit progress_page(QWidget* parent = nullptr);
    ~progress_page() override;

    void page_init() override;
    void on_timer(int timer_id) override;
    bool on_cancel() override;
    void on_sheet_closing() override;
    // Next is never offered: the page moves on by itself.
    bool isComplete() const override { return false; }

    // Stops a running conversion and waits for it, serving the GUI thread's calls meanwhile.
    void stop_conversion();

protected:
    // The converter, borrowed.
    tk_runnable* create_runnable() override;

private:
    // The first table's record line and the time left, from the same look at the tables at
    // work as the bar.
    void show_counts(const std::vector<t_table_progress>& at_work);
    void show_notices();
    QElapsedTimer clock_;
};
