#pragma once
#include "app/Forms.h"
#include "platform/dialogs/CommonDialog.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;

// "Quillet Options": the settings row of Config and the process-wide values that
// mirror it. Loading copies the stored row into memory; the periodic-check
// controls act at once; Save writes everything and closes, Cancel only closes.
class frmProgOptions : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmProgOptions();

    QTabBar* TabStrip1;
    QList<QGroupBox*> freOptions; // index 1 "Start Up", 2 "General Options" (0 unused)
    QPushButton* cmdCancel;
    QPushButton* cmdDone;

    // "Start Up"
    QLabel* lblFolders;
    QComboBox* cmbFolders;
    QLabel* lblAccountSelect;
    QListWidget* lstAccountSelect;
    QPushButton* cmdSelectAll;
    QLabel* lblAccountToSend;
    QComboBox* cmbAccountToSend;
    QGroupBox* fraConnect;
    QLabel* lblRasBook;
    QComboBox* cmbRasBook;
    QCheckBox* chkNetwork;

    // "General Options"
    QCheckBox* chkShowReply;
    QCheckBox* chkCheckStart;
    QCheckBox* chkCheckInterval;
    QLineEdit* txtCheckInterval;
    QLabel* lblMinutes;
    QCheckBox* chkWaveFile;
    QLabel* lblWaveFile;
    QLineEdit* txtWaveFile;
    QPushButton* cmdWaveFile;
    QCheckBox* chkDisconnect;
    QCheckBox* chkNoDupes;
    QLabel* Picture1;

    CommonDialog CommonDialog1;

    void Form_Load() override;
    void TabStrip1_Click();
    void chkCheckInterval_Click();
    void txtCheckInterval_Change();
    void chkNetwork_Click();
    void chkWaveFile_Click();
    void cmdWaveFile_Click();
    void cmdSelectAll_Click();
    void cmdDone_Click();
    void cmdCancel_Click();

public slots:
    void reject() override; // Esc answers as Cancel

private:
    int keptLastFolderRow_ = -1;
    QString keptSelected_;
    int keptDisconnect_ = 0;
};
