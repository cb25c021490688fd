echo tool %1>>D:\OUT.TXT
