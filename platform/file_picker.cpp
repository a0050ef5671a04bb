#include "platform/file_picker.h"

QCoro::Task<QList<PickedFile>> DialogFilePicker::pickFiles(QWidget *, QStringList, bool)
{
    co_return {};
}
