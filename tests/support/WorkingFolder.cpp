#include "tests/support/WorkingFolder.h"

#include <QDir>

WorkingFolder::WorkingFolder() : m_previous(QDir::currentPath())
{
    m_entered = m_folder.isValid() && QDir::setCurrent(m_folder.path());
}

WorkingFolder::~WorkingFolder()
{
    // Left before it goes, so nothing after the test works in a folder that no longer exists.
    QDir::setCurrent(m_previous);
}
