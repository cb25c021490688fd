echo other %1>>D:\OUT.TXT
