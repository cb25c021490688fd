@echo off
echo one>a.txt
echo two>b.txt
echo old>log.txt
echo new>New.Txt
echo end>END.X
copy a.txt+b.txt c.txt >O1.TXT
copy /b a.txt+b.txt d.txt >O2.TXT
copy log.txt+new.txt >O3.TXT
copy a.txt /a+b.txt /b e.txt /b >O4.TXT
copy /b c.txt+END.X CZ.TXT >NUL
copy /b log.txt+END.X LOGZ.TXT >NUL
type c.txt >TYPED.TXT
del c.txt
del log.txt
for %%f in (?.txt) do echo %%f>>FOR.LST
