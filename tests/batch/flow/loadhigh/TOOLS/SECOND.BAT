echo second %1>>D:\OUT.TXT
