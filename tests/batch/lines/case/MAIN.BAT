@EcHo OfF
EcHo mixed>OUT.TXT
GoTo MiXeD
ECHO skipped>>OUT.TXT
:mixed
If ExIsT out.txt EcHo found>>OUT.TXT
SET lower=value
echo %LOWER% %Lower%>>OUT.TXT
Rem done
