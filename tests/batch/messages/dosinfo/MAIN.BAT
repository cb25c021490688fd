@echo off
break >B1.TXT
break on
break >B2.TXT
break maybe >B3.TXT
break off
verify >V1.TXT
verify ON
verify >V2.TXT
verify off
verify nonsense >V3.TXT
vol >VOL.TXT
vol d: >VOLD.TXT
vol Q: >VOLQ.TXT
md SUB
truename SUB\a.txt >T1.TXT
cd SUB
truename >..\T2.TXT
truename ..\MAIN.BAT >..\T3.TXT
truename Q:\X >..\T4.TXT
cd ..
cd Q:\ >CD1.TXT
cd Q:\GAMES >CD2.TXT
ctty nul
echo hidden
nosuchprogram
ctty con
echo shown
ctty >CT1.TXT
ctty lpt9 >CT2.TXT
