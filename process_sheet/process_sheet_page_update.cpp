// The update button of the process-sheet page: the picked tubes and the ranges into the sheet,
// then the sheet to the ERP.
#include "ui_process_sheet_page.h"

#include "process_sheet/process_sheet_page.h"

#include "widgets/dialogs.h"
#include "widgets/list_filter_edit.h"
#include "widgets/wait_cursor.h"

#include "model/erp_http_client.h"
#include "model/sheet_update.h"
#include "model/tube_catalogue.h"
#include "model/tube_choice.h"
#include "model/update_answer.h"

namespace {

// Reads one colour edit. A colour that is neither "no tube" nor in the catalogue is reported,
// the focus goes back to its edit, and the answer is false.
bool pickTube(const TTubeCatalogue *catalogue, TListFilterEdit *edit, const QString &notFoundText, QString &color,
              int &weight)
{
    color = trimColorText(edit->text());
    weight = 0;
    if (isNoTube(color) || catalogue->locateTube(color, &weight))
        return true;
    Dialogs().message(notFoundText, {}, TDialogs::Icon::Error);
    edit->setFocus();
    return false;
}

} // namespace

void TProcessSheetPage::sbtUpdateTechCardClick()
{
    const bool doubleCovered = techInfo.is_double_covered;
    TTubeChoice choice;
    if (m_ui->gbxTwistS->isEnabledTo(m_ui->gbxCy)) {
        const QString notFound = doubleCovered ? QStringLiteral("纸管颜色不存在") : QStringLiteral("S捻纸管颜色不存在");
        if (!pickTube(m_catalogue, m_ui->edCySFilter, notFound, choice.sColor, choice.sWeight))
            return;
    }
    // On a double-covered sheet the Z group is hidden: the one tube is the S pick.
    if (!doubleCovered && m_ui->gbxTwistZ->isEnabledTo(m_ui->gbxCy)) {
        if (!pickTube(m_catalogue, m_ui->edCyZFilter, QStringLiteral("Z捻纸管颜色不存在"), choice.zColor,
                      choice.zWeight))
            return;
    }
    applyTubeChoice(techInfo, choice);

    bool rangesOk = false;
    const QString ranges = m_ui->sgCyNetWRange->netWRangesText(&rangesOk);
    if (!rangesOk)
        return; // the grid has told the user and opened the cell to correct
    techInfo.weight_ranges = ranges;
    updateTechCard(techInfo, window());
}

bool TProcessSheetPage::updateTechCard(TCyTechInfo &info, QWidget *busyWindow)
{
    TUpdateOutcome outcome = TUpdateOutcome::Sent;
    try {
        const TWaitCursor wait;
        const TBusyWindow busy(busyWindow);
        outcome = info.UpdateTechParam();
    } catch (const EUsageRowMissing &) {
        Dialogs().message(currentUpdateFailureText(), {}, TDialogs::Icon::Warning);
        return false;
    } catch (const EChangeBlocked &) {
        Dialogs().message(currentUpdateFailureText(), {}, TDialogs::Icon::Warning);
        return false;
    } catch (const EErpAnswerLost &) {
        Dialogs().message(currentUpdateFailureText(), {}, TDialogs::Icon::Warning);
        return false;
    } catch (...) {
        Dialogs().message(currentUpdateFailureText(), {}, TDialogs::Icon::Error);
        return false;
    }
    Dialogs().message(updateSucceededText(outcome));
    return true;
}
