#ifndef SHELVIX_FORMAT_SIZE_H
#define SHELVIX_FORMAT_SIZE_H

#include <QString>

// "%1 MB" above 1 MiB (one decimal), else "%1 KB" (whole, at least 1).
QString formatSize(qint64 bytes);

#endif
