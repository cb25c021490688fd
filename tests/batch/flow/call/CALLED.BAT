echo called %1 %2>>OUT.TXT
