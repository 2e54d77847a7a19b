/*
 * Tests the page list and the wizard form that walks it. A stub page with settable answers shows
 * how TSetupPageList skips unavailable pages and asks only the current page; a table also pins how
 * rectangles scale with DPI. The WizardTest cases drive a TWizardForm over the demo setup: an
 * interactive install, a refused close, automatic runs, a failed run, notifications and Enter on
 * focused controls. The run works in the background, so tests wait on the setup's state before
 * looking at the finish page.
 */
#include <QCloseEvent>

#include "UiFixture.h"
#include "QEL.UI.Controls.h"
#include "Setup.UI.Dialogs.Main.h"
#include "Setup.UI.Pages.h"
#include "Setup.UI.RichViewer.h"

namespace {

// A page whose answers the test sets, counting its Prepare calls.
class TTestPage : public TSetupCustomPage {
public:
  explicit TTestPage(std::string name) : name_(std::move(name)) {}
  // The "TSetup" prefix makes a stub's class name look like a real page's, so ClassName checks
  // treat both alike.
  std::string ClassName() const override { return "TSetup" + name_; }
  bool CanBack() override { return back; }
  bool CanNext() override { return next; }
  bool IsAvailable() override { return available; }
  int GetProgress() override { return progress; }
  // Counting calls lets a test see that entering a page again prepares it again.
  void Prepare() override { ++prepared; }
  bool back = true, next = true, available = true;
  int progress = 0, prepared = 0;

private:
  std::string name_;
};

// The factory only ever makes a TTestPage, so the downcast of what AddPage returns holds; the
// pointer is kept only to set the stub's answers.
TTestPage* AddTestPage(TSetupPageList& list, const std::string& name) {
  return static_cast<TTestPage*>(list.AddPage([name] { return std::make_unique<TTestPage>(name); }));
}

}  // namespace

TEST(PageList, NavigationSkipsUnavailablePagesAndAsksOnlyTheCurrentPage) {
  OffscreenApp();
  TSetupPageList list;
  TTestPage* a = AddTestPage(list, "A");
  TTestPage* b = AddTestPage(list, "B");
  TTestPage* c = AddTestPage(list, "C");
  TTestPage* d = AddTestPage(list, "D");
  b->available = false;
  d->available = false;
  // With B and D unavailable, A's next is C and C's previous is A, since B is passed over both
  // ways.
  EXPECT_EQ(list.GetNext(a), c);
  EXPECT_EQ(list.GetPrev(c), a);
  EXPECT_FALSE(list.CanGoNext(c)) << "the last available page, though an unavailable one follows";
  b->available = true;  // availability is asked at the time of the move
  EXPECT_EQ(list.GetNext(a), b);
  c->back = false;
  EXPECT_FALSE(list.CanGoBack(c));
  a->next = false;
  EXPECT_FALSE(list.CanGoNext(a));
  b->next = false;  // the target's answer does not matter
  a->next = true;
  EXPECT_TRUE(list.CanGoNext(a));
  EXPECT_FALSE(list.CanGoBack(a));
  // A null current page gives no move and no next page, rather than failing.
  EXPECT_FALSE(list.CanGoNext(nullptr));
  EXPECT_EQ(list.GetNext(nullptr), nullptr);
}

TEST(PageList, ScaledRectanglesRoundEachEdgeHalfAwayFromZero) {
  struct Row {
    QRect at96;
    int dpi;
    QRect expected;  // left, top, width, height
  } rows[] = {
      {{60, 70, 540, 21}, 144, {90, 105, 810, 32}},  // right 900, bottom 136.5 -> 137
      {{60, 70, 540, 21}, 96, {60, 70, 540, 21}},
      {{1, 1, 1, 1}, 120, {1, 1, 2, 2}},            // 1.25 -> 1, 2.5 -> 3
      {{-3, 0, 2, 0}, 144, {-5, 0, 3, 0}},          // -4.5 -> -5, -1.5 -> -2
  };
  // Each row scales the left and top edges and the right and bottom edges by dpi/96, rounds each,
  // and takes width and height as differences. In the first row, top 70 becomes 105 and bottom 91
  // becomes 136.5, rounded to 137, so the height is 137 - 105 = 32.
  for (const Row& r : rows) EXPECT_EQ(qeScaleRect(r.at96, r.dpi), r.expected) << r.dpi;
  // 7 × 1 / 2 = 3.5 rounds to 4 and -3.5 to -4, away from zero; a zero divisor yields 0 instead of
  // a division fault.
  EXPECT_EQ(qeMulDiv(7, 1, 2), 4);
  EXPECT_EQ(qeMulDiv(-7, 1, 2), -4);
  EXPECT_EQ(qeMulDiv(5, 1, 0), 0);
}

class WizardTest : public UiTest {
protected:
  // Lets the worker's notifications run until the run has finished.
  void WaitForRun(TSetup& setup) {
    // At most 600 waits of 50 ms, about 30 s, before the assertion fails. The final wait lets
    // notifications sent as the run ends reach the form.
    for (int i = 0; i < 600 && setup.State() != ssFinished; ++i) QTest::qWait(50);
    ASSERT_EQ(setup.State(), ssFinished);
    QTest::qWait(50);
  }
  // Button captions are read from the language's Common section, so the checks hold whichever
  // language is loaded.
  std::string Common(const std::string& key) { return setup_->Resources().GetText("Common", key); }
  std::string Caption(QAbstractButton* b) { return b->text().toStdString(); }
};

TEST_F(WizardTest, InteractiveInstallRunsFromWelcomeToFinish) {
  TSetup& setup = MakeDemoSetup("");
  setup.SetDestPath(Root("opt/ORVO/"));
  auto form = std::make_unique<TWizardForm>();
  ASSERT_GE(form->Pages.Count(), 3);
  EXPECT_EQ(form->ActivePage, form->Pages.First());
  EXPECT_EQ(form->ActivePage->ClassName(), "TSetupPageWelcome");
  EXPECT_FALSE(form->bBack->isVisibleTo(form.get())) << "no page before the first";
  EXPECT_EQ(form->windowTitle().toStdString(), "ORVO Setup");
  // One hundred progress units per step between pages, Count - 1 steps in all; the first page
  // stands at 0.
  EXPECT_EQ(form->ProgressTotal(), (form->Pages.Count() - 1) * 100);
  EXPECT_EQ(form->ProgressValue(), 0);
  // Through the option pages; the last of them offers to install.
  for (int i = 0; i < 10 && form->Pages.GetNext(form->ActivePage)->ClassName() != "TSetupPageInstall"; ++i) {
    EXPECT_EQ(Caption(form->bNext), Common("bNext"));
    if (auto* license = dynamic_cast<TSetupPageLicense*>(form->ActivePage)) {
      // The licence gates Next until it is accepted, and unaccepting closes
      // the gate again.
      EXPECT_FALSE(form->bNext->isEnabled());
      license->L1->click();
      EXPECT_TRUE(form->bNext->isEnabled());
      license->L1->click();
      EXPECT_FALSE(form->bNext->isEnabled());
      // The third click leaves the licence accepted, so the following bNextClick can move on.
      license->L1->click();
      EXPECT_FALSE(form->bBack->isVisibleTo(form.get()));
    }
    form->bNextClick();
  }
  EXPECT_EQ(Caption(form->bNext), Common("bInstall"));
  form->bNextClick();  // the install page starts the run
  EXPECT_EQ(form->ActivePage->ClassName(), "TSetupPageInstall");
  // Once the run has started there is no way back.
  EXPECT_FALSE(form->bBack->isVisibleTo(form.get()));
  WaitForRun(setup);
  EXPECT_TRUE(questions_.empty());
  // Notification 1 moved on to the finish page.
  ASSERT_EQ(form->ActivePage, form->Pages.Last());
  EXPECT_EQ(form->ActivePage->ClassName(), "TSetupPageFinish");
  EXPECT_EQ(Caption(form->bNext), Common("bFinish"));
  EXPECT_TRUE(form->bNext->isEnabled());
  // The finish page is the last one, so its index × 100 equals the whole total.
  EXPECT_EQ(form->ProgressValue(), form->Pages.IndexOf(form->ActivePage) * 100);
  EXPECT_TRUE(std::filesystem::exists(Root("opt/ORVO/ORVO.exe")));
  // One ticked box per program the script offers to start, captioned by its
  // entry's text; every choice is written, and unticking one clears it.
  auto* finish = dynamic_cast<TSetupPageFinish*>(form->ActivePage);
  ASSERT_NE(finish, nullptr);
  // One box per entry the demo script offers to start; their choices are kept under Actions, keyed
  // by the path with $DEST.
  ASSERT_EQ(finish->RunBoxes.size(), 2u);
  EXPECT_EQ(finish->RunBoxes[0]->text().toStdString(), finish->GetText("RunProgram"));
  EXPECT_EQ(finish->RunBoxes[1]->text().toStdString(), finish->GetText("ShowReadMe"));
  for (TQELCheckBox* box : finish->RunBoxes) EXPECT_TRUE(box->isVisibleTo(finish) && box->Checked());
  EXPECT_FALSE(finish->ErrorMemo->isVisibleTo(finish));
  EXPECT_TRUE(setup.Options().ReadBool("Actions", "$DEST/ORVO.exe", false));
  // Unticking the second box writes false for ReadMe.txt only; the program's entry stays true.
  finish->RunBoxes[1]->click();
  EXPECT_FALSE(setup.Options().ReadBool("Actions", "$DEST/ReadMe.txt", true));
  EXPECT_TRUE(setup.Options().ReadBool("Actions", "$DEST/ORVO.exe", false));
  // After the run the title bar cannot close the window, and nobody is asked.
  EXPECT_FALSE(form->CloseBoxEnabled());
  form->show();
  // close is refused without asking anything, so questions_ stays empty.
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(questions_.empty());
  form->bNextClick();  // Finish closes it
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, ClosingBeforeTheEndAsksAndCancelKeepsTheWizard) {
  MakeDemoSetup("");
  auto form = std::make_unique<TWizardForm>();
  form->show();
  // The recorded question receives IDCANCEL, so the close is refused and the form stays shown.
  answers_ = {IDCANCEL};
  EXPECT_FALSE(form->close());
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].text, Common("QM"));
  EXPECT_EQ(questions_[0].caption, form->windowTitle().toStdString());
  EXPECT_EQ(questions_[0].flags, 0x121u);
  EXPECT_TRUE(form->isVisible());
  // Escape does not close it either.
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(questions_.size(), 1u);
  // With IDOK the close goes through; no run was started, so the state stays idle.
  answers_ = {IDOK};
  EXPECT_TRUE(form->close());
  EXPECT_EQ(setup_->State(), ssIdle);
}

TEST_F(WizardTest, AutoRunStartsAtInstallAndClosesItselfWhenItSucceeds) {
  // An installation, then an update of it: no questions, no option pages.
  for (const std::string& parameters : {"/AUTO=" + Root("opt/ORVO"), "/AUTO=" + Root("opt/ORVO") + " /UPDATE"}) {
    SCOPED_TRACE(parameters);
    TSetup& setup = MakeDemoSetup(parameters);
    auto form = std::make_unique<TWizardForm>();
    form->show();
    // An automatic run has only the install and finish pages, and starts on the install page.
    ASSERT_EQ(form->Pages.Count(), 2);
    EXPECT_EQ(form->ProgressViewInfo->SegmentWidth, 0) << "two pages: the strip shows only its background";
    EXPECT_EQ(form->ActivePage->ClassName(), "TSetupPageInstall");
    WaitForRun(setup);
    EXPECT_FALSE(setup.HasErrors()) << setup.Errors().Text();
    // A run without errors hides the form by itself; no finish page is waited on.
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(std::filesystem::exists(Root("opt/ORVO/ORVO.exe")));
  }
}

TEST_F(WizardTest, FailedRunShowsTheFinishPageWithTheErrors) {
  // The destination is a file: the run fails.
  WriteText(Work("blocker"), "x");
  // A file stands where the destination's parent folder would be, so the folder cannot be made and
  // the run ends with errors.
  TSetup& setup = MakeDemoSetup("/AUTO=" + Work("blocker/ORVO"));
  auto form = std::make_unique<TWizardForm>();
  form->show();
  WaitForRun(setup);
  ASSERT_TRUE(setup.HasErrors());
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(form->ActivePage, form->Pages.Last());
  auto* finish = dynamic_cast<TSetupPageFinish*>(form->ActivePage);
  ASSERT_NE(finish, nullptr);
  EXPECT_TRUE(finish->ErrorMemo->isVisibleTo(finish));
  // Only the first ten characters of the first error are looked for, which is enough to tie the
  // memo to the run's error list.
  EXPECT_NE(finish->ErrorMemo->toPlainText().toStdString().find(setup.Errors().Strings(0).substr(0, 10)), std::string::npos);
  EXPECT_EQ(finish->L1->text().toStdString(), finish->GetText("E1"));
  for (TQELCheckBox* box : finish->RunBoxes) EXPECT_FALSE(box->isVisibleTo(finish));
}

TEST_F(WizardTest, NotificationsDriveButtonsStripAndGoingBackPreparesAgain) {
  MakeDemoSetup("");
  auto form = std::make_unique<TWizardForm>();
  // The stub pages come after the form's own pages, so P2 is the last page and its Next reads
  // Finish.
  TTestPage* p1 = AddTestPage(form->Pages, "P1");
  TTestPage* p2 = AddTestPage(form->Pages, "P2");
  form->UpdateButtons();
  form->SetActivePage(p1);
  EXPECT_EQ(p1->prepared, 1);
  form->bNextClick();
  EXPECT_EQ(form->ActivePage, p2);
  EXPECT_EQ(Caption(form->bNext), Common("bFinish"));
  p2->next = false;
  // A state-changed notification makes the form ask the active page again; P2 is last, so Next
  // stays enabled despite its answer.
  setup_->SendNotification(inStateChanged, 0);
  EXPECT_TRUE(form->bNext->isEnabled()) << "the last page always lets Finish close";
  p2->back = false;
  setup_->SendNotification(inStateChanged, 0);
  EXPECT_FALSE(form->bBack->isVisibleTo(form.get()));
  p2->back = true;
  p2->progress = 40;
  setup_->SendNotification(inProgressChanged, 0);
  // The value is the page's index × 100 plus the page's own progress; with P2 at index k that is
  // 100k + 40.
  EXPECT_EQ(form->ProgressValue(), form->Pages.IndexOf(p2) * 100 + 40);
  const int segment = form->ProgressViewInfo->SegmentWidth;
  // The strip's segment is the bar's width split evenly over the steps between pages.
  EXPECT_EQ(segment, form->ProgressViewInfo->BarRect.width() / (form->Pages.Count() - 1));
  form->bBackClick();
  EXPECT_EQ(form->ActivePage, p1);
  EXPECT_EQ(p1->prepared, 2) << "entering a page again prepares it again";
}

// Enter on the focused control of a page goes on as Next does: the key a
// check box, a radio box, the path edit or the summary leaves reaches the
// form's default button. One row per page, Russian for the add-ons page.
TEST_F(WizardTest, EnterOnAFocusedBoxGoesToTheNextPage) {
  struct Row {
    const char* language;
    const char* page;
    const char* control;  // component name; "" for the summary viewer
  } rows[] = {
      {"English.lng", "TSetupPageLicense", "L1"},        {"English.lng", "TSetupPageSetup", "PathEdit"},
      {"English.lng", "TSetupPageSetup", "CB2"},         {"English.lng", "TSetupPageIntegration", "CB1"},
      {"Russian.lng", "TSetupPageAddons", "CB2"},        {"English.lng", "TSetupPageReadyToInstall", ""},
  };
  // Each row builds a fresh setup in its language and a fresh form.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.page) + " " + r.control);
    MakeDemoSetup("", r.language);
    setup_->SetDestPath(Root("opt/ORVO/"));
    auto form = std::make_unique<TWizardForm>();
    form->show();
    // Walks forward, accepting the licence on the way, for at most 10 pages.
    for (int i = 0; i < 10 && form->ActivePage->ClassName() != r.page; ++i) {
      if (auto* license = dynamic_cast<TSetupPageLicense*>(form->ActivePage)) license->L1->click();
      form->bNextClick();
    }
    ASSERT_EQ(form->ActivePage->ClassName(), r.page);
    // The licence is accepted on its own page too, so Next is enabled when Enter arrives.
    if (auto* license = dynamic_cast<TSetupPageLicense*>(form->ActivePage)) license->L1->click();
    QWidget* control = nullptr;
    if (*r.control) control = form->ActivePage->findChild<QWidget*>(r.control);
    else if (auto* ready = dynamic_cast<TSetupPageReadyToInstall*>(form->ActivePage)) control = ready->Viewer;
    ASSERT_NE(control, nullptr);
    TSetupCustomPage* next = form->Pages.GetNext(form->ActivePage);
    // The state is recorded before Enter to show afterwards that Enter moved on without toggling
    // the box.
    const bool checked = qobject_cast<QAbstractButton*>(control) && qobject_cast<QAbstractButton*>(control)->isChecked();
    QTest::keyClick(control, Qt::Key_Return);
    EXPECT_EQ(form->ActivePage, next);
    if (auto* box = qobject_cast<QAbstractButton*>(control)) {
      EXPECT_EQ(box->isChecked(), checked) << "Enter does not tick";
    }
    // The ready-to-install row moves on to the install page, which starts a run; it is waited for
    // before the next row makes a new setup.
    if (setup_->State() != ssIdle) WaitForRun(*setup_);
  }
}
