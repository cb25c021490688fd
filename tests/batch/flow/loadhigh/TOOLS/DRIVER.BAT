echo driver %1>>D:\OUT.TXT
lh /L:1,16384;2 /S D:\TOOLS\SECOND.BAT B
